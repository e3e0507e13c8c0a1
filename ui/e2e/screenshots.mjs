// Screenshots of every view in both themes and of the popup, for a look:
//   node e2e/screenshots.mjs OUTDIR [dark|light]
import { launchBrowser, newContext, serveDist } from './harness.mjs';
import { installShell } from './shell-double.mjs';
import { previewSubscriptions as sampleSubscriptions } from './fixtures.mjs';

const out = process.argv[2] ?? '/tmp';
const themes = process.argv[3] ? [process.argv[3]] : ['dark', 'light'];
const { server, origin } = await serveDist();
const browser = await launchBrowser();

async function shot(name, path, { shell, viewport, act, storage, wait = 2700 } = {}) {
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

const failure = [
  'ядро не запустилось: FATAL[0000] start service: initialize inbound/tun[tun-in]: configure tun interface: operation not permitted',
  'WARN[0000] inbound/tun[tun-in]: open /dev/net/tun: permission denied',
  'ERROR[0000] router: missing default interface',
  'FATAL[0001] start service: start inbound/tun[tun-in]: permission denied',
  'INFO[0001] sing-box exited with status 1',
].join(' | ');
const branded = { 'vurdo.subs': JSON.stringify(sampleSubscriptions()) };
const update = { version: '0.5.0', notes: 'Быстрее список серверов и новый вид настроек.', date: null };
try {
  for (const theme of themes) {
    const t = `theme=${theme}`;
    await shot(`${theme}-onboarding`, `/?empty=on&${t}`);
    await shot(`${theme}-connect-disconnected`, `/?${t}`);
    await shot(`${theme}-connect-connected`, `/?demo=connected&${t}`, { act: (p) => p.waitForTimeout(4000) });
    await shot(`${theme}-connect-error`, `/?${t}`, {
      shell: { connect: { reject: failure } },
      storage: branded,
      act: async (p) => {
        await p.getByTestId('connect-button').click();
        await p.waitForTimeout(600);
      },
    });
    await shot(`${theme}-connect-error-update`, `/?${t}`, {
      shell: { connect: { reject: failure } },
      storage: branded,
      act: async (p) => {
        await p.getByTestId('connect-button').click();
        await p.evaluate((info) => window.__shellDouble__.raise('update-available', info), update);
        await p.waitForTimeout(800);
      },
    });
    await shot(`${theme}-connect-error-expanded`, `/?${t}`, {
      shell: { connect: { reject: failure } },
      storage: branded,
      act: async (p) => {
        await p.getByTestId('connect-button').click();
        await p.getByTestId('error-bar').click();
        await p.waitForTimeout(400);
      },
    });
    await shot(`${theme}-servers`, `/?view=servers&${t}`);
    await shot(`${theme}-servers-branded`, `/?view=servers&${t}`, { storage: branded });
    await shot(`${theme}-add-dialog`, `/?${t}`, {
      act: async (p) => {
        await p.locator('header').getByRole('button', { name: 'Добавить' }).click();
        await p.waitForTimeout(400);
      },
    });
    await shot(`${theme}-routing`, `/?view=routing&${t}`);
    await shot(`${theme}-routing-picker`, `/?view=routing&pick=on&${t}`);
    await shot(`${theme}-settings`, `/?view=settings&${t}`);
    await shot(`${theme}-settings-white-accent`, `/?view=settings&${t}`, {
      act: async (p) => {
        await p.locator('.swatches').scrollIntoViewIfNeeded();
        await p.waitForTimeout(200);
      },
    });
    await shot(`${theme}-settings-bottom-dropdown`, `/?view=settings&${t}`, {
      act: async (p) => {
        await p.locator('.stage-view').evaluate((e) => (e.scrollTop = e.scrollHeight));
        await p.waitForTimeout(300);
        const row = p.locator('.set-row', { hasText: 'Уровень логов' });
        await row.locator('.dd-button').click();
        await p.waitForTimeout(300);
      },
    });
    await shot(`${theme}-settings-violet`, `/?view=settings&accent=8b5cf6&${t}`);
  }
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
