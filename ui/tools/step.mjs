// Build steps run from CMake. Each step keeps a content stamp beside its output
// (node_modules/, dist/), so a second build tree over the same sources skips it.
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';

const ui = join(import.meta.dirname, '..');
const npm = process.env.NPM || 'npm';

function walk(path, out) {
  if (!existsSync(path)) return;
  if (statSync(path).isDirectory()) for (const e of readdirSync(path).sort()) walk(join(path, e), out);
  else out.push(path);
}

function digest(paths) {
  const files = [];
  for (const p of paths) walk(join(ui, p), files);
  const h = createHash('sha256');
  for (const f of files) h.update(relative(ui, f)).update('\0').update(readFileSync(f)).update('\0');
  return h.digest('hex');
}

function step(stampFile, inputs, run) {
  const want = digest(inputs);
  const stamp = join(ui, stampFile);
  if (existsSync(stamp) && readFileSync(stamp, 'utf8') === want) return;
  run();
  writeFileSync(stamp, want);
}

// npm's advice to update itself globally is no step of this build.
// A failure is told by npm itself; the stack of this script would add nothing.
const sh = (args) => {
  try {
    execFileSync(npm, args, { cwd: ui, stdio: 'inherit', env: { ...process.env, npm_config_update_notifier: 'false' } });
  } catch (e) {
    console.error(`page: npm ${args[0]} ${args[0] === 'ci' ? "(it fetches the page's packages from the npm registry) " : ''}failed with status ${e.status ?? e.code}`);
    process.exit(1);
  }
};

switch (process.argv[2]) {
  case 'ci':
    step('node_modules/.tesmir-ci-stamp', ['package-lock.json'], () => sh(['ci', '--no-audit', '--no-fund']));
    break;
  case 'build':
    // The page shows the program's version, which the top CMakeLists.txt holds.
    step('dist/.tesmir-build-stamp', ['package-lock.json', 'index.html', 'vite.config.ts', 'tsconfig.json', 'src', '../CMakeLists.txt'], () =>
      sh(['run', 'build']),
    );
    break;
  default:
    console.error('usage: step.mjs ci|build');
    process.exit(2);
}
