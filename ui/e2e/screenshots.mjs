// Takes screenshots of the main views for a look: node e2e/screenshots.mjs OUTDIR
import { openPage, serveDist } from './harness.mjs';

const out = process.argv[2] ?? '/tmp';
const { server, origin } = await serveDist();
try {
  for (const view of ['settings', 'routing']) {
    for (const theme of ['dark', 'light']) {
      const p = await openPage(origin);
      try {
        await p.page.goto(`${origin}/?view=${view}&theme=${theme}`);
        await p.page.waitForTimeout(900);
        await p.page.screenshot({ path: `${out}/tesmir-${view}-${theme}.png` });
      } finally {
        await p.close();
      }
    }
  }
} finally {
  server.close();
}
