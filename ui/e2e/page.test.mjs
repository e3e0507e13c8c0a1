// Browser tests against the built page (ui/dist), served on the loopback.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, serveDist } from './harness.mjs';

let origin;
let server;
// Hard bound on the whole file, whatever a browser does.
const guard = setTimeout(() => {
  console.error('browser tests timed out');
  process.exit(1);
}, 330_000);
guard.unref();

before(async () => {
  ({ server, origin } = await serveDist());
});
after(() => server?.close());

async function withPage(path, fn, { init, ...options } = {}) {
  const p = await openPage(origin, options);
  try {
    if (init) await init(p.context);
    await p.page.goto(origin + path);
    await fn(p.page, p);
  } finally {
    await p.close();
  }
}

const frame = (page) => page.locator('.app-frame');
const rowOf = (page, title) => page.locator('.set-row', { has: page.getByText(title, { exact: true }) });

// Opens a row's list once the previous list has gone (it closes with an
// animation) and picks the option; a click the page missed is repeated.
async function choose(page, rowTitle, label) {
  await page.locator('.dd-menu').waitFor({ state: 'detached' });
  const row = rowOf(page, rowTitle);
  for (let attempt = 0; ; attempt++) {
    await row.locator('.dd-button').click();
    try {
      await row.locator('.dd-button[aria-expanded="true"]').waitFor({ timeout: 5_000 });
      break;
    } catch (e) {
      if (attempt >= 2) throw e;
    }
  }
  await page.locator('.dd-menu').getByRole('option', { name: label, exact: true }).click();
}

describe('settings view', () => {
  test('shows every group and keeps its values across a reload', async () => {
    await withPage('/?view=settings', async (page) => {
      for (const g of ['Оформление', 'Подключение', 'DNS', 'Обход блокировок (DPI)', 'Серверы и пинг', 'Производительность', 'Безопасность и данные', 'О приложении']) {
        await page.getByRole('heading', { name: g, exact: true }).waitFor();
      }
      assert.equal(await frame(page).getAttribute('data-theme'), 'dark');
      await page.getByRole('switch', { name: 'Kill-switch' }).click();
      await choose(page, 'Тема', 'Светлая');
      await choose(page, 'Метод пинга', 'URL (через тоннель)');
      await page.getByRole('radio', { name: 'Циан' }).click();
      await page.getByRole('switch', { name: 'Прозрачность окна' }).click();

      await page.reload();
      await page.getByRole('heading', { name: 'Оформление' }).waitFor();
      assert.equal(await page.getByRole('switch', { name: 'Kill-switch' }).getAttribute('aria-checked'), 'false');
      assert.equal(await rowOf(page, 'Тема').locator('.dd-label').textContent(), 'Светлая');
      assert.equal(await rowOf(page, 'Метод пинга').locator('.dd-label').textContent(), 'URL (через тоннель)');
      assert.equal(await frame(page).getAttribute('data-theme'), 'light');
      assert.equal(await frame(page).getAttribute('data-glass'), 'off');
      const accent = await frame(page).evaluate((el) => getComputedStyle(el).getPropertyValue('--accent').trim());
      assert.equal(accent, '#3fc7c2');
      const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('vurdo.settings.v2')));
      assert.deepEqual(
        [stored.killswitch, stored.theme, stored.pingMethod, stored.accent, stored.transparency, stored.reconnect],
        [false, 'light', 'url', '#3fc7c2', false, true],
      );
    });
  });

  test('"auto" follows the system colour scheme while open', async () => {
    await withPage('/?view=settings', async (page) => {
      await page.emulateMedia({ colorScheme: 'light' });
      await choose(page, 'Тема', 'Авто');
      await page.waitForFunction(() => document.querySelector('.app-frame')?.getAttribute('data-theme') === 'light');
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.waitForFunction(() => document.querySelector('.app-frame')?.getAttribute('data-theme') === 'dark');
      await page.emulateMedia({ colorScheme: 'light' });
      await page.waitForFunction(() => document.querySelector('.app-frame')?.getAttribute('data-theme') === 'light');
    });
  });

  test('the fragmentation mode row follows its switch and keeps its value', async () => {
    await withPage('/?view=settings', async (page) => {
      const modeRow = rowOf(page, 'Режим фрагментации');
      assert.equal(await modeRow.count(), 0);
      await page.getByRole('switch', { name: 'Фрагментация TLS' }).click();
      await choose(page, 'Режим фрагментации', 'Все пакеты');
      await page.getByRole('switch', { name: 'Фрагментация TLS' }).click();
      assert.equal(await modeRow.count(), 0);
      const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('vurdo.settings.v2')));
      assert.deepEqual([stored.fragment, stored.fragMode], [false, 'all']);
    });
  });

  test('address switches override the stored look', async () => {
    await withPage('/?view=settings&theme=light&accent=5b8cff&glass=off', async (page) => {
      const el = frame(page);
      assert.equal(await el.getAttribute('data-theme'), 'light');
      assert.equal(await el.getAttribute('data-glass'), 'off');
      const ink = await el.evaluate((e) => getComputedStyle(e).getPropertyValue('--accent-ink').trim());
      assert.equal(ink, '#ffffff');
    });
  });
});

describe('routing view', () => {
  const rows = (page) => page.getByTestId('app-row');

  test('adds a program by path once, removes rows', async () => {
    await withPage('/?view=routing', async (page) => {
      // The first view is built under the splash, a moment after the page has loaded.
      await rows(page).first().waitFor();
      assert.deepEqual(
        await rows(page).locator('.app-name').allTextContents(),
        ['Google Chrome', 'Telegram', 'Discord', 'Steam', 'Spotify', 'Microsoft Word', 'Банк-клиент'],
      );
      for (let i = 0; i < 2; i++) {
        await page.getByRole('button', { name: 'Добавить приложение или процесс' }).click();
        await page.getByRole('tab', { name: 'Указать путь' }).click();
        await page.getByLabel('Путь к .exe').fill('C:\\Tools\\myapp.EXE');
        await page.getByLabel('Путь к .exe').press('Enter');
        await page.getByRole('dialog').waitFor({ state: 'detached' });
      }
      assert.equal(await rows(page).count(), 8);
      const added = rows(page).nth(7);
      assert.equal(await added.locator('.app-name').textContent(), 'Myapp');
      assert.equal(await added.getByRole('radio', { name: 'VPN' }).getAttribute('aria-checked'), 'true');

      await rows(page).nth(0).getByRole('button', { name: 'Убрать' }).click();
      assert.equal(await rows(page).count(), 7);
      assert.equal(await rows(page).nth(0).locator('.app-name').textContent(), 'Telegram');
    });
  });

  test('outside "Умный" the application group is dimmed but the last row still opens the picker', async () => {
    await withPage('/?view=routing', async (page) => {
      const note = page.getByText('Пер-процессные правила работают в режиме «Умный».');
      assert.equal(await note.count(), 0);
      for (const mode of ['Глобальный', 'РФ напрямую']) {
        await page.getByRole('radio', { name: new RegExp(mode) }).click();
        await note.waitFor();
        assert.match(await page.getByTestId('app-rows').getAttribute('class'), /is-dimmed/);
        assert.equal(await page.locator('.section-head').getByRole('button', { name: 'Добавить' }).isDisabled(), true);
      }
      await page.getByRole('button', { name: 'Добавить приложение или процесс' }).click();
      await page.getByRole('dialog', { name: 'Добавить приложение' }).waitFor();
    });
  });

  test('the picker hides listed programs and says when none are left', async () => {
    await withPage('/?view=routing&pick=on', async (page) => {
      const dialog = page.getByRole('dialog', { name: 'Добавить приложение' });
      await dialog.waitFor();
      const items = dialog.locator('.picker-item');
      assert.equal(await items.count(), 12);
      await dialog.getByPlaceholder('Поиск процесса…').fill('ZOOM');
      assert.deepEqual(await items.locator('.picker-item-name').allTextContents(), ['Zoom']);
      await items.first().click();
      await page.getByRole('button', { name: 'Добавить приложение или процесс' }).click();
      assert.equal(await items.count(), 11);
      assert.equal(await dialog.getByText('Zoom', { exact: true }).count(), 0);
      for (let left = 11; left > 0; left--) {
        await items.first().click();
        await page.getByRole('button', { name: 'Добавить приложение или процесс' }).click();
      }
      await dialog.getByText('Все процессы уже добавлены').waitFor();
    });
  });

  test('rule lists add trimmed new entries only and remove them', async () => {
    await withPage('/?view=routing', async (page) => {
      const vpn = page.getByTestId('rules-vpn');
      const chips = vpn.locator('.rule-chip-text');
      const input = vpn.getByPlaceholder('домен или geosite:...');
      await input.fill('  example.org  ');
      await input.press('Enter');
      await input.fill('geosite:youtube');
      await input.press('Enter');
      await input.fill('   ');
      await vpn.getByRole('button', { name: 'Добавить правило' }).click();
      assert.deepEqual(await chips.allTextContents(), ['geosite:youtube', 'geosite:telegram', 'netflix.com', 'example.org']);
      assert.equal(await vpn.locator('.rule-count').textContent(), '4');

      const block = page.getByTestId('rules-block');
      await block.getByRole('button', { name: 'Удалить' }).click();
      await block.getByText('Пусто').waitFor();
    });
  });
});

describe('subscription import through the shell bridge', () => {
  // A stand-in for the shell: records every call and answers like native code would.
  const installShell = (script) =>
    script.addInitScript(() => {
      const calls = [];
      window.__calls__ = calls;
      window.__shell__ = {
        async invoke(cmd, args) {
          calls.push({ cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
          if (cmd === 'shell:window.label') return 'main';
          if (cmd === 'shell:http.get') {
            return {
              status: 200,
              headers: [
                ['Subscription-Userinfo', 'upload=1; download=2; total=3'],
                ['Profile-Title', 'base64:ignored'],
                ['profile-update-interval', '12h'],
              ],
              body: 'proxies:\n  - name: a',
            };
          }
          if (cmd === 'parse_sub') {
            return {
              servers: [{ name: 'A', outbound: { kind: 'hysteria2', server: 'h.test', port: 1, password: '', sni: null, insecure: false, obfs_password: null } }],
              userinfo: { used: 3, total: 3, expire: null },
            };
          }
          if (cmd === 'status') return { state: 'disconnected' };
          return null;
        },
        async listen() {
          return () => {};
        },
        async emit() {},
      };
    });

  test('downloads with the five headers in order and hands body, userinfo and format to parse_sub', async () => {
    await withPage('/', async (page) => {
      await page.getByPlaceholder('Вставьте ссылку подписки, vless:// или JSON').fill('  HTTPS://sub.test/u/1  ');
      await page.getByRole('button', { name: 'Добавить', exact: true }).click();
      await page.waitForFunction(() => window.__calls__.some((c) => c.cmd === 'parse_sub'));
      const calls = await page.evaluate(() => window.__calls__);
      const get = calls.find((c) => c.cmd === 'shell:http.get');
      assert.equal(get.args.url, 'HTTPS://sub.test/u/1');
      assert.deepEqual(get.args.headers.map(([name]) => name), ['User-Agent', 'X-Hwid', 'X-Device-OS', 'X-Ver-OS', 'X-Device-Model']);
      const [ua, hwid, os, ver, model] = get.args.headers.map(([, value]) => value);
      assert.deepEqual([ua, os, ver, model], ['Happ/3.3.0 (Tesmir)', 'windows', '10', 'Tesmir Desktop']);
      assert.match(hwid, /^[0-9a-f]{24}$/);
      assert.equal(hwid, await page.evaluate(() => localStorage.getItem('vurdo.hwid')));
      const parse = calls.find((c) => c.cmd === 'parse_sub');
      assert.deepEqual(parse.args, { body: 'proxies:\n  - name: a', userinfo: 'upload=1; download=2; total=3', format: 'clash' });
      assert.ok(calls.findIndex((c) => c.cmd === 'shell:http.get') < calls.findIndex((c) => c.cmd === 'parse_sub'));

      await page.waitForFunction(() => JSON.parse(localStorage.getItem('vurdo.subs') ?? '[]').length === 1);
      const [sub] = JSON.parse(await page.evaluate(() => localStorage.getItem('vurdo.subs')));
      assert.deepEqual(
        [sub.id, sub.url, sub.title, sub.source, sub.updateInterval, sub.userinfo],
        ['HTTPS://sub.test/u/1', 'HTTPS://sub.test/u/1', 'base64:ignored', 'manual', 12, { used: 3, total: 3, expire: null }],
      );
      assert.equal(await page.locator('html').getAttribute('data-shell'), '');
    }, { init: installShell });
  });
});
