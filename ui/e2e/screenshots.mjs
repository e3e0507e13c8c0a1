// Screenshots of the main views and the popup for a look: node e2e/screenshots.mjs OUTDIR
import { launchBrowser, newContext, serveDist } from './harness.mjs';
import { installShell } from './shell-double.mjs';
import { previewSubscriptions as sampleSubscriptions } from './fixtures.mjs';

const out = process.argv[2] ?? '/tmp';
const { server, origin } = await serveDist();
const browser = await launchBrowser();

async function shot(name, path, { shell, viewport, act, storage, wait = 2200 } = {}) {
  const context = await newContext(browser, origin, viewport ? { viewport } : {});
  try {
    if (shell) await installShell(context, shell);
    if (storage) await context.addInitScript((items) => Object.entries(items).forEach(([k, v]) => localStorage.setItem(k, v)), storage);
    const page = await context.newPage();
    await page.goto(origin + path);
    await page.waitForTimeout(wait);
    if (act) await act(page);
    await page.screenshot({ path: `${out}/tesmir-${name}.png` });
  } finally {
    await context.close();
  }
}

const failure = 'ядро не запустилось: FATAL[0000] start service: configure tun: permission denied';
try {
  await shot('onboarding', '/?empty=on');
  await shot('connect-disconnected', '/');
  await shot('connect-connected', '/?demo=connected', { act: (p) => p.waitForTimeout(4000) });
  await shot('connect-error', '/', {
    shell: { connect: { reject: failure } },
    storage: { 'vurdo.subs': JSON.stringify(sampleSubscriptions()) },
    act: async (p) => {
      await p.getByTestId('connect-button').click();
      await p.waitForTimeout(600);
    },
  });
  await shot('servers', '/?view=servers');
  await shot('servers-branded', '/?view=servers', { storage: { 'vurdo.subs': JSON.stringify(sampleSubscriptions()) } });
  await shot('servers-light', '/?view=servers&theme=light');
  const tray = { viewport: { width: 340, height: 430 } };
  await shot('tray-disconnected', '/?tray=on', tray);
  await shot('tray-connected', '/?tray=on&demo=connected', tray);
  await shot('tray-connecting', '/?tray=on', { ...tray, act: (p) => p.getByTestId('tray-main').click().then(() => p.waitForTimeout(400)) });
  await shot('tray-error', '/?tray=on', {
    ...tray,
    shell: { label: 'tray', status: { state: 'error', message: 'x' } },
    act: (p) => p.waitForTimeout(300),
  });
} finally {
  await browser.close();
  server.close();
}
