import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { AMBIENT_FRAME_MS, ambientTimeout, sampleAmbient } from '../src/lib/ambient';

/** Just what the clock uses of an animation. */
function loop(currentTime = 0) {
  const a = { currentTime: currentTime as number | null, playState: 'running', effect: null, pause: () => (a.playState = 'paused') };
  return a;
}
const sample = (a: ReturnType<typeof loop>) => sampleAmbient(a as unknown as Animation);

describe('the ambient clock', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    // Start between two frames of the grid.
    vi.advanceTimersByTime(1070);
  });
  afterEach(() => vi.useRealTimers());

  test('steps its loops on one grid, five frames a second, from where each stood', () => {
    const a = loop();
    const b = loop(640); // taken up part-way through, as a CSS loop sampled before
    const offA = sample(a);
    const offB = sample(b);
    expect(a.playState).toBe('paused');
    expect([a.currentTime, b.currentTime]).toEqual([0, 600]);
    const seen: number[][] = [];
    for (let i = 0; i < 10; i++) {
      vi.advanceTimersByTime(100);
      seen.push([a.currentTime!, b.currentTime!]);
    }
    // Looked at every 100 ms from 1170 to 2070: the frame drawn when taken up, then those of 1200 to 2000.
    expect([...new Set(seen.map(([t]) => t))]).toEqual([0, 200, 400, 600, 800, 1000]);
    for (const [ta, tb] of seen) {
      expect(ta % AMBIENT_FRAME_MS).toBe(0);
      expect(tb - ta).toBe(600);
    }
    offA();
    const stopped = a.currentTime;
    vi.advanceTimersByTime(1000);
    expect(a.currentTime).toBe(stopped);
    expect(b.currentTime).toBe(stopped! + 1600);
    offB();
    expect(vi.getTimerCount()).toBe(0);
  });

  test('timers run on a frame of the grid, never early, and can be cancelled', () => {
    const fired: number[] = [];
    ambientTimeout(() => fired.push(performance.now()), 250);
    const cancel = ambientTimeout(() => fired.push(-1), 300);
    cancel();
    vi.advanceTimersByTime(2000);
    // Asked at 1070 for 250 ms later: the first frame from 1320 is 1400.
    expect(fired).toEqual([1400]);
    expect(vi.getTimerCount()).toBe(0);
  });

  test('timers share the frames of running loops', () => {
    const a = loop();
    const off = sample(a);
    let at: [number, number | null] | null = null;
    ambientTimeout(() => (at = [performance.now(), a.currentTime]), 450);
    vi.advanceTimersByTime(1000);
    expect(at).toEqual([1600, 600]);
    off();
  });
});
