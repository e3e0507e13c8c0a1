// The main window and the tray popup against the built page, with a test double of the shell.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import qrcode from 'qrcode-generator';
import { launchBrowser, newContext, serveDist } from './harness.mjs';
import { installShell, shellCalls } from './shell-double.mjs';

const guard = setTimeout(() => {
  console.error('browser tests timed out');
  process.exit(1);
}, 300_000);
guard.unref();

let origin;
let server;
let browser;
before(async () => {
  ({ server, origin } = await serveDist());
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  server?.close();
});

const vless = (name, extra = {}) => ({
  name,
  outbound: {
    kind: 'vless', server: `${name.length}.example.test`, port: 443, uuid: 'u', flow: null, transport: 'ws', tls: 'tls',
    sni: null, fingerprint: null, alpn: ['h2'], insecure: false, public_key: null, short_id: null, path: '/p', host: null,
    service_name: null,
  },
  ...extra,
});
// Members native code may add must travel back on connect untouched.
const SERVERS = [
  vless('🇩🇪 Германия · Берлин', { raw_xray: { outbounds: [{ tag: 'x', settings: { a: [1, 2] } }] }, future_member: 'kept' }),
  vless('🇳🇱 Амстердам'),
  vless('Обход блокировок'),
];
const sub = (id, servers, title = id) => ({
  id, title, url: null, source: 'manual', userinfo: null, updateInterval: null, webPageUrl: null, servers, updatedAt: 1, collapsed: false,
});

async function withMain(fn, { shell = {}, storage = null, path = '/', clock = false, paused = false, viewport } = {}) {
  const context = await newContext(browser, origin, viewport ? { viewport } : {});
  try {
    await installShell(context, shell);
    if (storage) {
      await context.addInitScript((items) => {
        if (sessionStorage.getItem('seeded')) return;
        sessionStorage.setItem('seeded', '1');
        for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
      }, storage);
    }
    const page = await context.newPage();
    if (clock || paused) await page.clock.install();
    // A paused clock moves only when the test moves it.
    if (paused) await page.clock.pauseAt(new Date(Date.now() + 1000));
    await page.goto(origin + path);
    await fn(page);
  } finally {
    await context.close();
  }
}

const trayLabels = async (page) => (await shellCalls(page, 'update_tray')).map((c) => c.args.label);
const waitCalls = (page, cmd, n) =>
  page.waitForFunction(([c, k]) => window.__shellCalls__.filter((x) => x.cmd === c).length >= k, [cmd, n]);
const chip = (page) => page.getByTestId('status-chip');
const seeded = (selectedName = null) => ({
  'vurdo.subs': JSON.stringify([sub('manual-1', SERVERS, 'Первая'), sub('manual-2', [vless('🇫🇮 Хельсинки')], 'Вторая')]),
  ...(selectedName ? { 'vurdo.selected': JSON.stringify({ subId: 'manual-1', name: selectedName }) } : {}),
});

/** Shows or hides the page as the shell does for a window it shows or hides. */
const setShown = (page, shown) =>
  page.evaluate((v) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (v ? 'visible' : 'hidden') });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => !v });
    document.dispatchEvent(new Event('visibilitychange'));
  }, shown);

/**
 * Every endless animation the engine runs, with what it animates. Loops drawn
 * by the page's ambient clock are none of these: they are changes of style.
 */
const endlessAnimations = (page) =>
  page.evaluate(() =>
    document
      .getAnimations()
      .filter((a) => a.playState !== 'idle' && a.effect.getTiming().iterations === Infinity)
      .map((a) => {
        const t = a.effect.target;
        // Our own classes; the icon set's are its own.
        const cls = (typeof t.className === 'string' ? t.className : t.className.baseVal).split(' ').filter((c) => !c.startsWith('lucide')).join(' ');
        const props = new Set(a.effect.getKeyframes().flatMap((k) => Object.keys(k)));
        for (const meta of ['offset', 'computedOffset', 'easing', 'composite']) props.delete(meta);
        return `${a.playState} ${cls}${a.effect.pseudoElement ?? ''}: ${[...props].sort().join(' ')}`;
      })
      .sort(),
  );

/**
 * What the page moves in the style of each element that `selector` finds (it
 * also turns their transitions off while it does).
 */
const ownStyles = (page, selector) =>
  page.evaluate((sel) => [...document.querySelectorAll(sel)].map((el) => [...el.style].filter((p) => !p.startsWith('transition')).sort().join(' ')), selector);

/** Every animation and transition the engine is running. */
const anyAnimations = (page) => page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').map((a) => a.constructor.name));

/** The opacities the status dot shows, watched frame by frame for `ms`, with when each came. */
const dotSteps = (page, ms) =>
  page.evaluate(async (ms) => {
    const dot = document.querySelector('.status-dot');
    const seen = [];
    const t0 = performance.now();
    while (performance.now() - t0 < ms) {
      const v = getComputedStyle(dot).opacity;
      if (seen.at(-1)?.[0] !== v) seen.push([v, performance.now()]);
      await new Promise((r) => requestAnimationFrame(r));
    }
    return seen;
  }, ms);

describe('main window', () => {
  test('first start: splash, onboarding, import selects the first server, connect and disconnect', async () => {
    await withMain(
      async (page) => {
        await page.getByTestId('splash').waitFor();
        await page.getByTestId('onboarding').getByRole('heading', { name: 'Добавьте подписку' }).waitFor();
        await page.getByTestId('splash').waitFor({ state: 'detached' });
        const field = page.getByPlaceholder('Вставьте ссылку подписки, vless:// или JSON');
        await field.fill('vless://a\nvless://b');
        await field.press('Control+Enter');
        await page.getByTestId('server-row').first().waitFor();
        // The list is stored once it has been painted and the views have settled.
        await page.waitForFunction(() => JSON.parse(localStorage.getItem('vurdo.subs') ?? '[]').length === 1);
        const stored = await page.evaluate(() => ({
          subs: JSON.parse(localStorage.getItem('vurdo.subs')),
          sel: JSON.parse(localStorage.getItem('vurdo.selected')),
          active: localStorage.getItem('vurdo.activeSub'),
        }));
        assert.equal(stored.subs.length, 1);
        assert.match(stored.active, /^manual-\d+$/);
        assert.deepEqual(stored.sel, { subId: stored.active, name: SERVERS[0].name });
        assert.equal(await page.getByTestId('server-count').textContent(), '3 серверов · 1 подписка');
        assert.equal(await page.getByTestId('location-line').textContent(), 'Германия · Берлин');
        assert.equal(await page.getByTestId('server-row').first().getAttribute('aria-pressed'), 'true');

        await page.getByRole('button', { name: 'Подключить' }).click();
        await chip(page).filter({ hasText: /Защищено/ }).waitFor();
        const [connect] = await shellCalls(page, 'connect');
        assert.deepEqual(connect.args, { profile: SERVERS[0] });
        assert.equal(await page.getByTestId('state-title').textContent(), 'ЗАЩИЩЕНО');
        await waitCalls(page, 'shell:notification.send', 1);
        const notes = await shellCalls(page, 'shell:notification.send');
        assert.deepEqual(notes.map((n) => n.args), [{ title: 'Tesmir', body: 'Подключено к Германия · Берлин' }]);

        await page.getByRole('button', { name: 'Отключить' }).click();
        await chip(page).filter({ hasText: 'Не защищено' }).waitFor();
        await page.waitForFunction(() => window.__shellCalls__.filter((c) => c.cmd === 'update_tray').length >= 4);
        assert.deepEqual(await trayLabels(page), [
          'Tesmir — отключено',
          'Tesmir — подключение…',
          'Tesmir — подключено · Германия · Берлин',
          'Tesmir — отключено',
        ]);
        assert.deepEqual((await shellCalls(page, 'update_tray')).map((c) => c.args.state), ['disconnected', 'connecting', 'connected', 'disconnected']);
        assert.equal((await shellCalls(page, 'disconnect')).length, 1);
        assert.deepEqual((await shellCalls(page, 'shell:autostart.enable')).length, 1);
      },
      { shell: { parse_sub: { servers: SERVERS, userinfo: null } } },
    );
  });

  test('a failing connect shows the error everywhere; a failed import keeps the dialog open', async () => {
    const failure = 'ядро не запустилось: bind: address already in use';
    await withMain(
      async (page) => {
        await page.getByRole('button', { name: 'Подключить' }).click();
        await page.getByTestId('error-bar').filter({ hasText: failure }).waitFor();
        assert.equal(await chip(page).textContent(), 'Ошибка');
        assert.equal(await page.getByTestId('location-line').textContent(), failure);
        assert.equal(await page.getByTestId('state-title').textContent(), 'ОШИБКА');
        await page.waitForFunction(() => window.__shellCalls__.some((c) => c.cmd === 'update_tray' && c.args.state === 'error'));
        await waitCalls(page, 'shell:notification.send', 1);
        assert.equal((await trayLabels(page)).at(-1), 'Tesmir — ошибка');
        const notes = await shellCalls(page, 'shell:notification.send');
        assert.deepEqual(notes.at(-1).args, { title: 'Tesmir', body: `Ошибка: ${failure}` });

        await page.getByRole('button', { name: 'Добавить', exact: true }).first().click();
        const dialog = page.getByRole('dialog', { name: 'Новая подписка' });
        const field = dialog.getByPlaceholder('Вставьте ссылку подписки, vless:// или JSON');
        await field.fill('garbage');
        await dialog.getByRole('button', { name: 'Добавить', exact: true }).click();
        await page.getByTestId('error-bar').filter({ hasText: 'Error: в подписке нет серверов' }).waitFor();
        assert.equal(await field.inputValue(), '');
        assert.equal(await dialog.isVisible(), true);
        await page.mouse.click(5, 700);
        await dialog.waitFor({ state: 'detached' });
      },
      { storage: seeded(), shell: { connect: { reject: failure }, parse_sub: { servers: [], userinfo: null } } },
    );
  });

  test('while connected the status is polled every 2500 ms and the chip counts the uptime', async () => {
    const live = { state: 'connected', engine: 'sing-box', profile_name: '🇩🇪 Германия · Берлин', pid: 7, message: null };
    await withMain(
      async (page) => {
        await chip(page).filter({ hasText: /Защищено/ }).waitFor();
        // The call is recorded by the page's own task; wait for it rather than race it.
        await waitCalls(page, 'status', 1);
        // The installed clock still runs on its own too, so a slow machine may
        // have polled already and may add a tick: count at least the polls of
        // the 7 s moved.
        const before = (await shellCalls(page, 'status')).length;
        await page.clock.runFor(7000);
        await chip(page).filter({ hasText: /Защищено · 00:(0[7-9]|1\d)/ }).waitFor();
        await waitCalls(page, 'status', before + 2);
        assert.equal(await page.getByTestId('location-line').textContent(), 'Германия · Берлин');
        // An engine that died turns the poll's answer into an error; polling stops with it.
        await page.evaluate(() => window.__shellDouble__.set('status', { state: 'error', message: 'engine exited' }));
        await page.clock.runFor(2500);
        await chip(page).filter({ hasText: 'Ошибка' }).waitFor();
        assert.equal(await page.getByTestId('location-line').textContent(), 'engine exited');
        const polls = (await shellCalls(page, 'status')).length;
        await page.clock.runFor(10_000);
        assert.equal((await shellCalls(page, 'status')).length, polls);
        assert.equal(await page.getByTestId('error-bar').count(), 0);
      },
      { storage: seeded(), shell: { initialStatus: live }, clock: true },
    );
  });

  test('the latency figures ripple down the list 110 ms apart', async () => {
    const many = Array.from({ length: 12 }, (_, i) => vless(`Сервер ${i}`));
    await withMain(
      async (page) => {
        await page.getByTestId('server-row').nth(11).waitFor();
        const shown = () => page.evaluate(() => [...document.querySelectorAll('[data-testid="latency"]')].map((c) => (/ms$/.test(c.textContent) ? 'd' : c.querySelector('[aria-label="measuring"]') ? 'm' : '-')).join(''));
        // The ripple starts once the list's first frames are painted: a few
        // frames on, every row is measuring.
        let start = 0;
        while ((await shown()) !== 'mmmmmmmmmmmm') {
          assert.ok(start < 200, `the ripple has not started: ${await shown()}`);
          await page.clock.runFor(16);
          start += 16;
        }
        // Row i gets its figure between 200 + 110 i and 400 + 110 i ms after the
        // ripple's start, which lies at most three frames before now; the rows
        // are drawn at the next frame.
        let now = 0;
        for (const at of [450, 780, 1110, 1440]) {
          await page.clock.runFor(at - now);
          now = at;
          const marks = await shown();
          marks.split('').forEach((m, i) => {
            if (400 + 110 * i <= at - 20) assert.equal(m, 'd', `row ${i} at ${at} ms: ${marks}`);
            if (200 + 110 * i > at) assert.equal(m, 'm', `row ${i} at ${at} ms: ${marks}`);
          });
        }
        await page.clock.runFor(1000);
        assert.equal(await shown(), 'dddddddddddd');
        assert.equal(await page.getByRole('button', { name: 'Проверить пинг всех' }).locator('.spin').count(), 0);
      },
      { storage: { 'vurdo.subs': JSON.stringify([sub('manual-9', many)]) }, paused: true },
    );
  });

  test('at rest only transform and opacity move; hidden, the window draws nothing', async () => {
    const live = { state: 'connected', engine: 'sing-box', profile_name: '🇩🇪 Германия · Берлин', pid: 7, message: null };
    await withMain(
      async (page) => {
        await chip(page).filter({ hasText: /Защищено · 00:0[1-9]/ }).waitFor();
        await page.getByTestId('splash').waitFor({ state: 'detached' });
        await page.waitForFunction(() => !document.querySelector('.sl-actions .spin'));
        // The pulse is the page's own: at rest the engine runs no animation, nor any transition.
        assert.deepEqual(await anyAnimations(page), []);
        assert.deepEqual(await ownStyles(page, '.status-dot, .pulse-disc'), ['opacity', 'opacity transform']);
        // It is drawn a few frames a second, a fifth of a second apart.
        const steps = await dotSteps(page, 1000);
        assert.ok(steps.length >= 3 && steps.length <= 7, JSON.stringify(steps));
        for (let i = 2; i < steps.length; i++) assert.ok(steps[i][1] - steps[i - 1][1] > 150, JSON.stringify(steps));
        // Hidden to the tray: the pulse, the graph and the uptime stop, and come back as they were.
        await setShown(page, false);
        await page.waitForTimeout(300);
        const graph = await page.getByTestId('speed-graph').innerHTML();
        assert.equal((await dotSteps(page, 1500)).length, 1);
        assert.equal(await page.getByTestId('speed-graph').innerHTML(), graph);
        await setShown(page, true);
        await page.waitForFunction((g) => document.querySelector('[data-testid="speed-graph"]').innerHTML !== g, graph);
        await chip(page).filter({ hasText: /Защищено · 00:0[3-9]/ }).waitFor();

        await page.evaluate(() => window.__shellDouble__.set('holdConnect', true));
        await page.getByRole('button', { name: 'Отключить' }).click();
        await page.getByRole('button', { name: 'Подключить' }).click();
        await chip(page).filter({ hasText: 'Подключение' }).waitFor();
        await page.locator('.step[data-step="active"]').waitFor();
        assert.deepEqual(await endlessAnimations(page), [
          'running connect-pulse: opacity transform',
          'running pulse-ring::before: opacity transform',
          'running spin: transform',
          'running step-dot: opacity',
        ]);
        assert.deepEqual(await ownStyles(page, '.status-dot, .pulse-disc'), ['opacity', 'opacity transform']);
      },
      { storage: seeded(SERVERS[0].name), shell: { initialStatus: live } },
    );
  });

  test('tray events and the global shortcut drive the connection like the button', async () => {
    await withMain(
      async (page) => {
        await page.getByTestId('server-row').first().waitFor();
        await page.waitForFunction(() => window.__shellDouble__.listening('tray-connect') === 1 && window.__shellDouble__.listening('global-shortcut') === 1);
        const raise = (event, payload) => page.evaluate(([e, p]) => window.__shellDouble__.raise(e, p), [event, payload]);
        const count = async (cmd) => (await shellCalls(page, cmd)).length;

        await raise('tray-disconnect');
        await raise('global-shortcut', 'something-else');
        await raise('tray-connect');
        await chip(page).filter({ hasText: /Защищено/ }).waitFor();
        assert.deepEqual([await count('connect'), await count('disconnect')], [1, 0]);
        assert.deepEqual((await shellCalls(page, 'connect'))[0].args.profile, SERVERS[1]);
        await raise('tray-connect');
        await raise('tray-disconnect');
        await chip(page).filter({ hasText: 'Не защищено' }).waitFor();
        assert.deepEqual([await count('connect'), await count('disconnect')], [1, 1]);

        // The shortcut during a connect that has not answered yet sends a disconnect.
        await page.evaluate(() => window.__shellDouble__.set('holdConnect', true));
        await raise('global-shortcut', 'toggle-vpn');
        await chip(page).filter({ hasText: 'Подключение' }).waitFor();
        assert.equal(await page.getByTestId('connect-button').isDisabled(), true);
        await raise('global-shortcut', 'toggle-vpn');
        await page.waitForFunction(() => window.__shellCalls__.filter((c) => c.cmd === 'disconnect').length === 2);
        assert.equal(await count('connect'), 2);
      },
      { storage: seeded(SERVERS[1].name) },
    );
  });

  test('deleting the selected subscription selects the first server left; sort by latency', async () => {
    await withMain(
      async (page) => {
        const cards = page.getByTestId('sub-card');
        await cards.first().waitFor();
        await cards.first().getByRole('button', { name: 'Действия' }).click();
        await page.getByRole('menuitem', { name: 'Удалить' }).click();
        await cards.first().getByText('Удалить «Первая»?').waitFor();
        await cards.first().getByRole('button', { name: 'Удалить', exact: true }).click();
        await page.waitForFunction(() => document.querySelectorAll('[data-testid="sub-card"]').length === 1);
        assert.equal(await page.getByTestId('location-line').textContent(), 'Хельсинки');
        const sel = JSON.parse(await page.evaluate(() => localStorage.getItem('vurdo.selected')));
        assert.deepEqual(sel, { subId: 'manual-2', name: '🇫🇮 Хельсинки' });
        assert.equal(await page.evaluate(() => localStorage.getItem('vurdo.activeSub')), 'manual-2');
      },
      { storage: seeded(SERVERS[2].name) },
    );
    const many = Array.from({ length: 12 }, (_, i) => vless(`Сервер ${i}`));
    await withMain(
      async (page) => {
        const latencies = page.getByTestId('latency');
        await page.waitForFunction(() => {
          const cells = [...document.querySelectorAll('[data-testid="latency"]')];
          return cells.length === 12 && cells.every((c) => /ms$/.test(c.textContent));
        }, null, { timeout: 15_000 });
        const ms = (await latencies.allTextContents()).map((t) => parseInt(t, 10));
        assert.deepEqual(ms, [...ms].sort((a, b) => a - b));
      },
      {
        storage: {
          'vurdo.subs': JSON.stringify([sub('manual-9', many)]),
          'vurdo.settings.v2': JSON.stringify({ sortOrder: 'ping' }),
        },
      },
    );
  });

  test('a QR image imports its text, and the same image can be chosen twice', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'tesmir-qr-'));
    const link = 'vless://uuid@qr.example.test:443?type=ws#QR';
    const qr = qrcode(0, 'M');
    qr.addData(link);
    qr.make();
    const file = join(dir, 'code.gif');
    writeFileSync(file, Buffer.from(qr.createDataURL(8, 16).split(',')[1], 'base64'));
    const blank = join(dir, 'blank.png');
    writeFileSync(blank, Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64'));
    try {
      await withMain(
        async (page) => {
          const input = page.getByTestId('onboarding').locator('input[type=file]');
          await input.setInputFiles(blank);
          await page.getByTestId('onboarding').getByText('QR-код не распознан').waitFor();
          await input.setInputFiles(file);
          await page.getByTestId('server-row').first().waitFor();
          const dialogOpen = page.getByRole('button', { name: 'Добавить', exact: true }).first();
          await dialogOpen.click();
          await page.getByRole('dialog').locator('input[type=file]').setInputFiles(file);
          await page.getByRole('dialog').waitFor({ state: 'detached' });
          await page.getByRole('button', { name: 'Добавить', exact: true }).first().click();
          await page.getByRole('dialog').locator('input[type=file]').setInputFiles(file);
          await page.waitForFunction(() => window.__shellCalls__.filter((c) => c.cmd === 'parse_sub').length === 3);
          const parses = await shellCalls(page, 'parse_sub');
          assert.deepEqual(parses.map((c) => c.args.body), [link, link, link]);
          // The list is stored once the new one has been painted.
          await page.waitForFunction(() => JSON.parse(localStorage.getItem('vurdo.subs') ?? '[]').length === 3);
          const subs = JSON.parse(await page.evaluate(() => localStorage.getItem('vurdo.subs')));
          assert.deepEqual(subs.map((s) => s.source), ['qr', 'qr', 'qr']);
        },
        { shell: { parse_sub: { servers: [vless('QR')], userinfo: null } } },
      );
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('tray popup', () => {
  test('its endless layers move by transform and opacity only', async () => {
    const viewport = { width: 340, height: 430 };
    await withMain(
      async (page) => {
        const status = page.getByTestId('tray-status');
        await status.filter({ hasText: /Защищено/ }).waitFor();
        await page.waitForFunction(() => document.querySelector('.orb-pulse')?.style.opacity);
        await page.waitForTimeout(600);
        assert.deepEqual(await anyAnimations(page), []);
        assert.deepEqual(await ownStyles(page, '.orb-halo, .orb-arc, .orb-pulse, .orb-button'), ['opacity transform', 'transform', 'opacity transform', 'transform']);
        // The arc turns.
        const arc = () => page.evaluate(() => document.querySelector('.orb-arc').style.transform);
        const turned = await arc();
        await page.waitForFunction((t) => document.querySelector('.orb-arc').style.transform !== t, turned);
        await page.evaluate(() => window.__shellDouble__.set('status', { state: 'connecting' }));
        await status.filter({ hasText: 'Подключение…' }).waitFor();
        await page.waitForFunction(() => !document.querySelector('.orb-pulse'));
        assert.deepEqual(await endlessAnimations(page), ['running orb-glyph orb-glyph--spin: transform', 'running orb-spinner: transform']);
        // The breathing has let go of the halo and the button; the arc turns on.
        await page.waitForFunction(() => !document.querySelector('.orb-halo').getAnimations().length);
        assert.deepEqual(await ownStyles(page, '.orb-halo, .orb-arc, .orb-button'), ['', 'transform', '']);
      },
      { path: '/?tray=on', viewport, shell: { label: 'tray', status: { state: 'connected', profile_name: '🇩🇪 Berlin' } } },
    );
  });

  test('shows the state from polls and events, and toggles through the main window', async () => {
    const viewport = { width: 340, height: 430 };
    const connected = { state: 'connected', engine: 'sing-box', profile_name: '🇩🇪 Berlin', pid: 1, message: null };
    await withMain(
      async (page) => {
        const status = page.getByTestId('tray-status');
        const server = page.getByTestId('tray-server');
        await page.clock.runFor(100);
        await status.filter({ hasText: /Защищено/ }).waitFor();
        assert.equal(await server.locator('img').getAttribute('src'), 'flags/de.svg');
        assert.equal(await server.textContent(), 'Berlin');
        assert.equal(await server.getAttribute('title'), 'Berlin');
        const card = await page.getByTestId('tray-card').boundingBox();
        assert.deepEqual([card.width, card.height], [340, 430]);
        assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');

        await page.evaluate(() => window.__shellDouble__.raise('tray-state', { code: 7, label: 'x' }));
        await status.filter({ hasText: 'Отключено' }).waitFor();
        // Disconnected: the remembered name, here none of a known country.
        assert.equal(await server.textContent(), '··Сервер без страны');
        // A click shows "connecting" at once, before any status answer can land.
        const afterClick = await page.evaluate(async () => {
          document.querySelector('[data-testid="tray-main"]').click();
          for (let i = 0; i < 5; i++) await Promise.resolve();
          return [document.querySelector('[data-testid="tray-status"]').textContent, document.querySelector('[data-testid="tray-main"]').textContent];
        });
        assert.deepEqual(afterClick, ['Подключение…', ' Отключить']);
        await page.evaluate(() => window.__shellDouble__.set('status', { state: 'disconnected' }));
        await page.clock.runFor(1200);
        await status.filter({ hasText: 'Отключено' }).waitFor();
        await page.evaluate(() => window.__shellDouble__.raise('tray-state', { code: 3, label: 'Tesmir — ошибка' }));
        await status.filter({ hasText: 'Ошибка подключения' }).waitFor();
        await page.getByRole('button', { name: 'Открыть' }).click();
        await page.getByRole('button', { name: 'Выйти' }).click();
        await waitCalls(page, 'quit_app', 1);
        const calls = (await shellCalls(page)).map((c) => c.cmd).filter((c) => c !== 'status' && c !== 'shell:window.label');
        assert.deepEqual(calls, ['emit:tray-connect', 'open_main', 'quit_app']);
        const polls = (await shellCalls(page, 'status')).length;
        await page.clock.runFor(3600);
        await waitCalls(page, 'status', polls + 3);

        // Hidden between clicks, the popup asks nothing; events still reach it.
        await setShown(page, false);
        const hidden = (await shellCalls(page, 'status')).length;
        await page.clock.runFor(6000);
        assert.equal((await shellCalls(page, 'status')).length, hidden);
        await page.evaluate(() => window.__shellDouble__.raise('tray-state', { code: 1, label: 'Tesmir — подключение…' }));
        await status.filter({ hasText: 'Подключение…' }).waitFor();
        // Shown again, it asks at once and then every 1200 ms.
        await setShown(page, true);
        await waitCalls(page, 'status', hidden + 1);
        await status.filter({ hasText: 'Отключено' }).waitFor();
        await page.clock.runFor(2400);
        await waitCalls(page, 'status', hidden + 3);
      },
      {
        path: '/?tray=on',
        viewport,
        clock: true,
        shell: { label: 'tray', status: connected },
        storage: {
          'vurdo.subs': JSON.stringify([sub('manual-1', [vless('Сервер без страны')])]),
        },
      },
    );
  });
});
