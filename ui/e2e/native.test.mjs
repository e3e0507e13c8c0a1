// The shell double answers with recorded native answers; this checks that the
// program still gives exactly those (run by ctest, which names the program).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { nativeAnswers, runInvoke } from './native-answers.mjs';

test('the recorded native answers are what tesmir-invoke answers today', { skip: !process.env.TESMIR_INVOKE && 'TESMIR_INVOKE is not set' }, () => {
  const live = runInvoke(process.env.TESMIR_INVOKE);
  const recorded = nativeAnswers();
  assert.deepEqual(live, recorded);
  // Member order is part of the answer: the page keeps profiles as they came.
  assert.equal(JSON.stringify(live), JSON.stringify(recorded));
});
