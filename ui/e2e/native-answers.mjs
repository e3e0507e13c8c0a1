// Answers of the real commands, recorded from tesmir-invoke, that the shell
// double hands to the page. `node e2e/native-answers.mjs TESMIR_INVOKE` records
// them again; e2e/native.test.mjs checks that the program still answers so.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const ANSWERS_FILE = join(import.meta.dirname, 'native-answers.json');

export const REQUESTS = [
  { cmd: 'status' },
  {
    cmd: 'parse_sub',
    args: {
      body:
        'vless://b831381d-6324-4d53-ad4f-8cda48b30811@de1.example.test:443?encryption=none&security=reality&sni=www.example.com&fp=chrome' +
        '&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid=6ba85179e30d4fc2&type=tcp&flow=xtls-rprx-vision#%F0%9F%87%A9%F0%9F%87%AA%20Germany%201\n' +
        'hysteria2://secret@hy.example.test:8443?sni=hy.example.test&obfs=salamander&obfs-password=x#Hy%20One',
      userinfo: 'upload=1; download=2; total=3; expire=4102444800',
      format: 'auto',
    },
  },
  { cmd: 'update_tray', args: { state: 'connecting', label: 'Tesmir — подключение…' } },
  { cmd: 'disconnect' },
];

/** One answer line per request, events left out, as {ok} or {err}. */
export function runInvoke(program) {
  const dir = mkdtempSync(join(tmpdir(), 'tesmir-invoke-'));
  try {
    const input = REQUESTS.map((r) => JSON.stringify(r)).join('\n') + '\n';
    const run = spawnSync(program, ['--data-dir', join(dir, 'data'), '--resource-dir', join(dir, 'res')], { input, encoding: 'utf8', timeout: 30_000 });
    if (run.status !== 0) throw new Error(`tesmir-invoke failed: ${run.status} ${run.stderr}`);
    const answers = run.stdout.trim().split('\n').map((l) => JSON.parse(l)).filter((a) => !('event' in a));
    return Object.fromEntries(REQUESTS.map((r, i) => [r.cmd, answers[i]]));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export const nativeAnswers = () => JSON.parse(readFileSync(ANSWERS_FILE, 'utf8'));

if (process.argv[1] === import.meta.filename) {
  writeFileSync(ANSWERS_FILE, JSON.stringify(runInvoke(process.argv[2]), null, 2) + '\n');
}
