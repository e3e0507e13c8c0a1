// What the page costs in chromium, beside references from the same run (not a test):
//   node bench/page-bench.mjs [--idle S] [--repeat N] [--sizes 5000,20000] [--only idle,lists]
//                             [--ripple S] [--base DIST]
// Build the page first (ui/dist). The page is served with the shell's content
// security policy and a shell double answering like the native commands.
// --base DIST measures another build of the page (an older ui/dist) beside
// this one, alternating, so "now" and "after" share the machine's moods.
//
// idle:  renderer CPU (the page's own renderer process) and main-thread busy
//        over S seconds, disconnected, connecting, connected and in the popup,
//        all at once beside a blank page, each in its own browser.
// lists: for each size, an import through the add panel (answer of parse_sub
//        to painted rows, the onboarding's exit animation split out), a
//        restart with the list stored (boot to rows), the main thread during
//        the latency ripple, search key presses to the painted list, and a
//        refresh of the subscription through its menu. Longest main-thread
//        task in each. References: reading and parsing the first screen's
//        data (the stored index and each long list's first record) and the
//        whole stored list, the bridge's own decode of the import's answer,
//        an empty frame, key presses into a bare input.
// Targets (printed as met or not): restart at most 1.2 times the first
// screen's reference and under 400 ms at 20,000; no task over 100 ms at
// 20,000 and over 200 ms at 50,000; a search press under 3 times a bare one.
import { loadavg } from 'node:os';
import { launchBrowser, newContext, seedStorage, serveDist } from '../e2e/harness.mjs';
import { installShell } from '../e2e/shell-double.mjs';
import { bigSubscription } from '../e2e/fixtures.mjs';

const argv = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = argv.indexOf(`--${name}`);
  return i >= 0 ? argv[i + 1] : fallback;
};
const IDLE_S = Number(opt('idle', 30));
const REPEAT = Number(opt('repeat', 1));
// 100 servers is the reference for the others: what the page costs whatever the list's size.
const SIZES = opt('sizes', '100,20000,50000').split(',').map(Number);
const ONLY = opt('only', 'idle,lists').split(',');
const RIPPLE_S = Number(opt('ripple', 10));
const BASE = opt('base', null);
// For experiments: a style sheet laid over the page, parts of the list run left out.
const CSS = opt('css', null);
const SKIP = opt('skip', '').split(',');

const BLANK = '/__blank.html';
// The least a page that must show something pulsing can cost: a blank page
// with one 7 px dot fading on the compositor, as the status chip's does.
const PULSE = '/__pulse.html';
const PULSE_PAGE = '<!doctype html><html lang="ru"><title>pulse</title><style>@keyframes p{50%{opacity:.55}}'
  + 'i{display:block;width:7px;height:7px;margin:20px;border-radius:50%;background:#6f9a82;animation:p 1.6s ease-in-out infinite}</style><body><i></i></body></html>';
const MAIN_VIEW = { width: 1120, height: 740 };
const POPUP_VIEW = { width: 340, height: 430 };
const CONNECTED = { state: 'connected', engine: 'sing-box', profile_name: '🇩🇪 Германия 0', pid: 4321, message: null };

const round = (v, d = 1) => (v == null || Number.isNaN(v) ? null : Number(v.toFixed(d)));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const load = () => round(loadavg()[0], 2);
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)] : null;
};

async function pageMetrics(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
  return { process: m.ProcessTime, task: m.TaskDuration, at: m.Timestamp };
}

/** A page in a browser of its own, so its renderer process is its alone. */
async function openAlone(origin, { viewport = MAIN_VIEW, shell = null, storage = null } = {}) {
  const browser = await launchBrowser();
  const context = await newContext(browser, origin, { viewport });
  await context.route(`${origin}${BLANK}`, (route) =>
    route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html><html lang="ru"><title>blank</title><body></body></html>' }),
  );
  await context.route(`${origin}${PULSE}`, (route) => route.fulfill({ status: 200, contentType: 'text/html', body: PULSE_PAGE }));
  if (shell) await installShell(context, shell);
  if (storage) await seedStorage(context, storage);
  if (CSS) {
    await context.addInitScript((css) => {
      document.addEventListener('DOMContentLoaded', () => {
        const style = document.createElement('style');
        style.textContent = css;
        document.head.append(style);
      });
    }, CSS);
  }
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  return { browser, context, page, cdp, close: () => browser.close() };
}

/** The page has finished its start: splash gone, latency ripple over. */
async function settled(page) {
  await page.waitForFunction(
    () => !document.querySelector('[data-testid="splash"]') && !document.querySelector('.sl-actions .spin') && document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
    null,
    { timeout: 60_000, polling: 200 },
  );
  await sleep(2000);
}

async function idleRun(builds) {
  const list = JSON.stringify([bigSubscription(24)]);
  const scenarios = {
    blank: { path: BLANK },
    'one pulsing dot': { path: PULSE },
    'popup blank': { path: BLANK, viewport: POPUP_VIEW },
  };
  for (const build of Object.keys(builds)) {
    Object.assign(scenarios, {
      [`${build}: disconnected`]: { build, path: '/', shell: {}, storage: { 'vurdo.subs': list } },
      [`${build}: connecting`]: { build, path: '/', shell: { holdConnect: true }, storage: { 'vurdo.subs': list }, connect: true },
      [`${build}: connected`]: { build, path: '/', shell: { initialStatus: CONNECTED }, storage: { 'vurdo.subs': list } },
      [`${build}: popup connected`]: {
        build, path: '/?tray=on', viewport: POPUP_VIEW, shell: { label: 'tray', status: CONNECTED }, storage: { 'vurdo.subs': list },
      },
    });
  }
  const open = await Promise.all(
    Object.entries(scenarios).map(async ([name, s]) => {
      const origin = builds[s.build ?? 'after'];
      const p = await openAlone(origin, s);
      await p.page.goto(origin + s.path);
      return [name, s, p];
    }),
  );
  for (const [, s, p] of open) {
    if (s.path === BLANK || s.path === PULSE) continue;
    if (s.path === '/') await p.page.getByTestId('server-row').first().waitFor({ timeout: 60_000 });
    if (s.connect) {
      await settled(p.page);
      await p.page.getByTestId('connect-button').click();
      await p.page.getByTestId('status-chip').filter({ hasText: 'Подключение' }).waitFor();
    }
  }
  await Promise.all(open.map(([, s, p]) => (s.path === BLANK || s.path === PULSE ? sleep(2000) : settled(p.page))));
  const before = await Promise.all(open.map(([, , p]) => pageMetrics(p.cdp)));
  const loadBefore = load();
  await sleep(IDLE_S * 1000);
  const after = await Promise.all(open.map(([, , p]) => pageMetrics(p.cdp)));
  const out = { load: [loadBefore, load()] };
  open.forEach(([name], i) => {
    const wall = after[i].at - before[i].at;
    out[name] = {
      renderer: round(((after[i].process - before[i].process) / wall) * 100, 2),
      mainThread: round(((after[i].task - before[i].task) / wall) * 100, 2),
    };
  });
  await Promise.all(open.map(([, , p]) => p.close()));
  return out;
}

// In-page probes, installed before the page's script: when the import's answer
// arrived, when rows were first in the document and then painted, when the
// onboarding began to leave and was gone, when the list was first stored after
// the answer, when the list held all `servers` rows (the rest of a long list
// is read after the first paint), and every long task.
function probes(servers) {
  const t = (window.__bench = { longTasks: [] });
  const setItem = Storage.prototype.setItem;
  Storage.prototype.setItem = function (k, v) {
    setItem.call(this, k, v);
    if (k === 'vurdo.subs' && t.answer != null && t.stored == null) t.stored = performance.now();
  };
  // A long list's box is as high as its rows and the gaps between them, which
  // the list sets as custom properties (an older page: 56 px rows, 6 px gaps).
  const rowMetrics = (box) => {
    const style = getComputedStyle(box);
    const height = parseFloat(style.getPropertyValue('--row-height'));
    const g = parseFloat(style.getPropertyValue('--row-gap'));
    return Number.isNaN(height) || Number.isNaN(g) ? [6, 62] : [g, height + g];
  };
  let gap = null;
  let stride = null;
  const listed = () => {
    let n = 0;
    for (const box of document.querySelectorAll('.server-rows')) {
      if (!box.classList.contains('is-virtual')) {
        n += box.querySelectorAll('[data-testid="server-row"]').length;
        continue;
      }
      if (stride == null) [gap, stride] = rowMetrics(box);
      n += Math.round((parseFloat(box.style.height) + gap) / stride);
    }
    return n;
  };
  window.__shownRows = listed;
  const afterPaint = (cb) => requestAnimationFrame(() => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => cb(performance.now());
    ch.port2.postMessage(0);
  });
  new PerformanceObserver((l) => {
    for (const e of l.getEntries()) t.longTasks.push([Math.round(e.startTime), Math.round(e.duration)]);
  }).observe({ type: 'longtask', buffered: true });
  const invoke = window.__shell__?.invoke;
  if (invoke) {
    window.__shell__.invoke = async (cmd, args) => {
      const r = await invoke(cmd, args);
      if (cmd === 'parse_sub') {
        t.answer = performance.now();
        const watchExit = () => {
          const el = document.querySelector('[data-testid="onboarding"]')?.closest('.stage-view');
          if (!el) return;
          if (t.exitStart == null && Number(getComputedStyle(el).opacity) < 0.999) t.exitStart = performance.now();
          requestAnimationFrame(watchExit);
        };
        requestAnimationFrame(watchExit);
      }
      return r;
    };
  }
  const seen = () => {
    if (t.rows == null && document.querySelector('[data-testid="server-row"]')) {
      t.rows = performance.now();
      afterPaint((at) => (t.rowsPainted = at));
    }
    if (t.answer != null && t.gone == null && !document.querySelector('[data-testid="onboarding"]')) t.gone = performance.now();
    if (t.rows != null && t.whole == null && listed() >= servers) t.whole = performance.now();
  };
  new MutationObserver(seen).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['style'] });
}

const bench = (page) => page.evaluate(() => window.__bench);
const longest = (tasks, from = 0, to = Infinity) => Math.max(0, ...tasks.filter(([s]) => s >= from && s < to).map(([, d]) => d));
/** The longest task in the window that is the page's own: the shell double's making and copying of an answer left out. */
async function longestOwn(page, from, to = Infinity) {
  const [tasks, busy] = await page.evaluate(() => [window.__bench.longTasks, window.__doubleBusy__ ?? []]);
  const own = tasks.filter(([s, d]) => !busy.some(([a, b]) => s <= b && s + d >= a));
  return longest(own, from, to);
}

/** The expected number of rows for a query, by the names the shell double gives a download. */
function expectedCount(count, tag, query) {
  const words = ['Германия', 'Нидерланды', 'Финляндия', 'США', 'Турбо', 'Обход', 'Швеция'];
  const q = query.trim().toLowerCase();
  let n = 0;
  for (let i = 0; i < count; i++) if (`${words[i % words.length]} ${tag}${i}`.toLowerCase().includes(q)) n++;
  return n;
}

async function listRun(origin, size, build) {
  const url = 'https://bench.example.test/sub';
  const p = await openAlone(origin, { shell: { bigSub: { [url]: size } } });
  const { page, cdp } = p;
  const out = { build, servers: size, load: load() };
  try {
    await page.addInitScript(probes, size);
    await page.goto(origin + '/');
    const onboarding = page.getByTestId('onboarding');
    await onboarding.waitFor();
    await settled(page);
    await onboarding.getByPlaceholder('Вставьте ссылку подписки, vless:// или JSON').fill(url);
    await onboarding.getByRole('button', { name: 'Добавить', exact: true }).click();
    await page.waitForFunction(() => window.__bench.rowsPainted != null, null, { timeout: 120_000 });
    // Stored: the index of a list kept in IndexedDB (or, by an older page, a
    // pointer to one record), or a plain list that holds the servers.
    await page.waitForFunction(() => {
      const raw = localStorage.getItem('vurdo.subs') ?? '';
      return raw.startsWith('{"subscriptions":') || raw.startsWith('{"indexedDb":') || raw.length > 10_000;
    }, null, { timeout: 120_000, polling: 50 });
    await sleep(1000);
    const b = await bench(page);
    const exit = b.exitStart != null && b.gone != null ? b.gone - b.exitStart : null;
    out.import = {
      answerToRowsPainted: round(b.rowsPainted - b.answer),
      exitAnimation: round(exit),
      lessExit: round(b.rowsPainted - b.answer - (exit ?? 0)),
      answerToStored: round(b.stored - b.answer),
      longestTask: await longestOwn(page, b.answer),
      referenceBridgeDecode: round(await page.evaluate(() => window.__bridgeDecodeMs__ ?? null)),
    };

    // Restart: the same storage, the script afresh.
    if (!SKIP.includes('restart')) {
    await page.reload();
    await page.waitForFunction(() => window.__bench.rowsPainted != null, null, { timeout: 120_000 }).catch(async (e) => {
      console.error(await page.evaluate(() => [JSON.stringify(window.__bench), document.body.innerText.slice(0, 200)]));
      throw e;
    });
    await page.waitForFunction(() => window.__bench.whole != null, null, { timeout: 120_000 });
    await sleep(500);
    const r = await bench(page);
    const bootMark = await page.evaluate(() => performance.getEntriesByName('tesmir:boot')[0]?.startTime ?? 0);
    // The floors: reading and parsing what the first screen needs (the
    // index and the first record of each long list), and the whole list, in
    // a page of the same origin that does nothing else.
    const floorPage = await p.context.newPage();
    await floorPage.goto(origin + BLANK);
    const floors = await floorPage.evaluate(async () => {
      const db = await new Promise((resolve, reject) => {
        const o = indexedDB.open('tesmir');
        o.onsuccess = () => resolve(o.result);
        o.onerror = () => reject(o.error);
      });
      const read = (keys) => new Promise((resolve, reject) => {
        const tx = db.transaction('texts');
        const out = [];
        keys.forEach((k, i) => {
          const q = tx.objectStore('texts').get(k);
          q.onsuccess = () => (out[i] = JSON.parse(q.result));
        });
        tx.oncomplete = () => resolve(out);
        tx.onerror = () => reject(tx.error);
      });
      const time = async (f) => {
        const t0 = performance.now();
        await f();
        return performance.now() - t0;
      };
      const held = (e) => (Array.isArray(e.servers) ? [] : e.servers.indexedDb);
      // A plain list is all read at once: the first screen needs all of it; so
      // is the one record an older page kept the list in.
      const stored = () => JSON.parse(localStorage.getItem('vurdo.subs'));
      const oldRecord = (v) => (typeof v.indexedDb === 'string' ? v.indexedDb : null);
      const index = () => {
        const v = stored();
        return Array.isArray(v) ? v : v.subscriptions ?? [];
      };
      const firstScreen = await time(async () => {
        const old = oldRecord(stored());
        await read(old ? [old] : index().filter((e) => !Array.isArray(e.servers)).map((e) => held(e)[0]));
      });
      const whole = await time(async () => {
        const old = oldRecord(stored());
        if (old) await read([old]);
        for (const e of index()) if (!Array.isArray(e.servers)) await read(held(e));
      });
      db.close();
      return { firstScreen, whole };
    });
    await floorPage.close();
    out.restart = {
      bootToRowsPainted: round(r.rowsPainted - bootMark),
      navigationToRowsPainted: round(r.rowsPainted),
      longestTask: longest(r.longTasks),
      // The rest of the list is read after the first paint: its longest task too.
      rowsToWhole: round(await page.evaluate(() => window.__bench.whole - window.__bench.rows)),
      referenceFirstScreen: round(floors.firstScreen),
      referenceWholeList: round(floors.whole),
    };
    }

    // The ripple started with the page; measure it once the splash is gone.
    if (!SKIP.includes('ripple')) {
    await page.getByTestId('splash').waitFor({ state: 'detached' });
    await sleep(1500);
    const m0 = await pageMetrics(cdp);
    const w0 = await page.evaluate(() => performance.now());
    await sleep(RIPPLE_S * 1000);
    const m1 = await pageMetrics(cdp);
    const w1 = await page.evaluate(() => performance.now());
    const rb = await bench(page);
    const measuring = await page.locator('.sl-actions .spin').count();
    out.ripple = {
      mainThread: round(((m1.task - m0.task) / (m1.at - m0.at)) * 100, 2),
      renderer: round(((m1.process - m0.process) / (m1.at - m0.at)) * 100, 2),
      longestTask: longest(rb.longTasks, w0, w1),
      stillMeasuring: measuring > 0,
      figuresShown: await page.evaluate(() => [...document.querySelectorAll('[data-testid="latency"]')].filter((e) => /ms$/.test(e.textContent)).length),
    };
    }

    // Search, during the ripple as a user meets it: each key press to the
    // frame that paints the list it asks for.
    const search = page.getByPlaceholder('Поиск серверов...');
    await search.click();
    await page.evaluate(() => {
      window.__frame = () => new Promise((resolve) => {
        const t0 = performance.now();
        requestAnimationFrame(() => {
          const ch = new MessageChannel();
          ch.port1.onmessage = () => resolve(performance.now() - t0);
          ch.port2.postMessage(0);
        });
      });
      window.addEventListener('keydown', (e) => {
        const want = window.__want;
        if (want == null) return;
        const t0 = e.timeStamp;
        window.__result = new Promise((resolve) => {
          const check = () => {
            if (window.__shownRows() !== want) return requestAnimationFrame(check);
            const ch = new MessageChannel();
            ch.port1.onmessage = () => resolve(performance.now() - t0);
            ch.port2.postMessage(0);
          };
          requestAnimationFrame(check);
        });
      }, true);
    });
    const emptyFrames = [];
    for (let i = 0; i < 30; i++) emptyFrames.push(await page.evaluate(() => window.__frame()));
    const keys = [];
    for (let round_ = 0; round_ < 2; round_++) {
      for (const d of '123456789') keys.push(d, String((Number(d) * 7) % 10), 'Backspace', 'Backspace');
    }
    const times = [];
    let query = '';
    const searchFrom = await page.evaluate(() => performance.now());
    const k0 = await pageMetrics(cdp);
    for (const key of keys) {
      query = key === 'Backspace' ? query.slice(0, -1) : query + key;
      await page.evaluate((n) => {
        window.__want = n;
        window.__result = null;
      }, expectedCount(size, '0-', query));
      await page.keyboard.press(key);
      times.push(await page.evaluate(() => Promise.race([
        (async () => {
          while (!window.__result) await new Promise((r) => setTimeout(r, 1));
          return window.__result;
        })(),
        new Promise((r) => setTimeout(() => r(-1), 10_000)),
      ])));
      await sleep(60);
    }
    const k1 = await pageMetrics(cdp);
    const searchTo = await page.evaluate(() => performance.now());
    const ok = times.filter((x) => x >= 0);
    // The floor for the CPU a press costs: the same keys typed into a bare input.
    const bare = await p.context.newPage();
    const bareCdp = await p.context.newCDPSession(bare);
    await bareCdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    await bare.setContent('<input>');
    await bare.click('input');
    const b0 = await pageMetrics(bareCdp);
    for (const key of keys) {
      await bare.keyboard.press(key);
      await sleep(60);
    }
    const b1 = await pageMetrics(bareCdp);
    await bare.close();
    out.search = {
      presses: times.length,
      missed: times.length - ok.length,
      median: round(quantile(ok, 0.5)),
      p95: round(quantile(ok, 0.95)),
      max: round(Math.max(...ok)),
      // Main-thread CPU time per key press (the ripple's share included), in
      // thread time, so a loaded machine inflates it less than the wall clock.
      cpuPerPress: round(((k1.task - k0.task) * 1000) / times.length),
      referenceBareInputCpu: round(((b1.task - b0.task) * 1000) / keys.length, 2),
      referenceEmptyFrame: [round(quantile(emptyFrames, 0.5)), round(quantile(emptyFrames, 0.95))],
      longestTask: await longestOwn(page, searchFrom, searchTo),
    };

    // A refresh through the card's menu: a new server list of the same size.
    await search.fill('');
    await page.waitForFunction((n) => window.__shownRows() === n, size, { timeout: 60_000 });
    // An older page's pointer moves to a new record with every write.
    const updated = () => page.evaluate(() => {
      const raw = localStorage.getItem('vurdo.subs');
      const v = JSON.parse(raw);
      if (typeof v.indexedDb === 'string') return v.indexedDb;
      return (Array.isArray(v) ? v : v.subscriptions)[0].updatedAt;
    });
    const before = await updated();
    await sleep(1000);
    const refreshFrom = await page.evaluate(() => performance.now());
    await page.getByTestId('sub-card').first().getByRole('button', { name: 'Действия' }).click();
    await page.getByRole('menuitem', { name: 'Обновить' }).click();
    for (let i = 0; (await updated()) === before; i++) {
      if (i > 1200) throw new Error('the refresh was not stored');
      await sleep(50);
    }
    const storedAt = await page.evaluate(() => performance.now());
    await sleep(1500);
    out.refresh = {
      clickToStored: round(storedAt - refreshFrom),
      longestTask: await longestOwn(page, refreshFrom),
      referenceBridgeDecode: round(await page.evaluate(() => window.__bridgeDecodeMs__ ?? null)),
    };
  } finally {
    await p.close();
  }
  return out;
}

const servers = [await serveDist()];
const builds = { after: servers[0].origin };
if (BASE) {
  servers.push(await serveDist(BASE));
  builds.now = servers[1].origin;
}
const runs = [];
try {
  for (let i = 0; i < REPEAT; i++) {
    const run = { run: i + 1 };
    if (ONLY.includes('idle')) run.idle = await idleRun(builds);
    if (ONLY.includes('lists')) {
      run.lists = [];
      for (const size of SIZES) {
        for (const [build, origin] of Object.entries(builds).reverse()) run.lists.push(await listRun(origin, size, build));
      }
    }
    runs.push(run);
    console.log(JSON.stringify(run));
  }
} finally {
  for (const { server } of servers) server.close();
}

// The quietest run: the lowest blank-page renderer CPU for the idle figures,
// the quickest empty frame for the list figures.
const by = (f) => runs.filter((r) => f(r) != null).sort((a, b) => f(a) - f(b))[0];
const quietIdle = by((r) => r.idle?.blank.renderer);
if (quietIdle) {
  const i = quietIdle.idle;
  console.log(`\nidle, ${IDLE_S} s (run ${quietIdle.run}, load ${i.load.join(' → ')}): renderer CPU % / main thread %`);
  for (const [name, v] of Object.entries(i)) if (name !== 'load') console.log(`  ${name.padEnd(16)} ${String(v.renderer).padStart(6)} ${String(v.mainThread).padStart(6)}`);
}
for (const size of SIZES) for (const build of Object.keys(builds).reverse()) {
  const quiet = by((r) => r.lists?.find((l) => l.servers === size && l.build === build)?.search?.referenceEmptyFrame[1]);
  if (!quiet) continue;
  const l = quiet.lists.find((x) => x.servers === size && x.build === build);
  console.log(`\n${size} servers, ${build} (run ${quiet.run}, load ${l.load}):`);
  const i = l.import;
  console.log(`  import: answer → rows painted ${i.answerToRowsPainted} ms (exit animation ${i.exitAnimation} ms, less the exit ${i.lessExit} ms); stored after ${i.answerToStored} ms; longest task ${i.longestTask} ms; reference: the bridge's decode of the answer ${i.referenceBridgeDecode} ms`);
  const r = l.restart;
  if (r) console.log(`  restart: boot → rows painted ${r.bootToRowsPainted} ms (navigation → rows ${r.navigationToRowsPainted} ms), the rest of the list ${r.rowsToWhole} ms later; longest task ${r.longestTask} ms; references: read and parse the first screen's data ${r.referenceFirstScreen} ms, the whole list ${r.referenceWholeList} ms`);
  if (l.ripple) console.log(`  ripple: main thread ${l.ripple.mainThread} %, renderer ${l.ripple.renderer} %, longest task ${l.ripple.longestTask} ms (over ${RIPPLE_S} s; figures shown ${l.ripple.figuresShown})`);
  const q = l.search;
  console.log(`  search: key press → painted list median ${q.median} ms, p95 ${q.p95} ms, max ${q.max} ms (${q.presses} presses, ${q.missed} missed), main-thread CPU ${q.cpuPerPress} ms a press, longest task ${q.longestTask} ms; references: an empty frame ${q.referenceEmptyFrame.join(' / ')} ms, a press into a bare input ${q.referenceBareInputCpu} ms CPU`);
  const f = l.refresh;
  if (f) console.log(`  refresh: click → stored ${f.clickToStored} ms, longest task ${f.longestTask} ms; reference: the bridge's decode of the answer ${f.referenceBridgeDecode} ms`);
  // The targets, beside what they are measured against; 100 servers is the
  // page's own cost, whatever the list.
  if (size < 20_000) continue;
  const small = by((x) => x.lists?.find((y) => y.servers === 100 && y.build === build)?.search?.referenceEmptyFrame[1])
    ?.lists.find((y) => y.servers === 100 && y.build === build);
  const taskLimit = size >= 50_000 ? 200 : 100;
  const tasks = [['start', r?.longestTask], ['import', i.longestTask], ['refresh', f?.longestTask], ['search', q.longestTask]];
  const verdict = (ok) => (ok == null ? 'not measured' : ok ? 'met' : 'NOT MET');
  console.log(`  targets: longest tasks ${tasks.map(([n, v]) => `${n} ${v ?? '–'}`).join(', ')} ms against ${taskLimit} ms: ${verdict(tasks.every(([, v]) => v != null && v <= taskLimit))}`);
  if (small) {
    console.log(`    reference, 100 servers: start ${small.restart?.longestTask ?? '–'}, import ${small.import.longestTask}, refresh ${small.refresh?.longestTask ?? '–'}, search ${small.search.longestTask} ms`);
  }
  if (r) {
    const ratio = r.bootToRowsPainted / r.referenceFirstScreen;
    const under = size <= 20_000 ? ` and under 400 ms: ${verdict(r.bootToRowsPainted < 400)}` : '';
    console.log(`  targets: restart ${round(ratio, 2)} × the first screen's reference (at most 1.2): ${verdict(ratio <= 1.2)}${under}`);
    if (small?.restart) console.log(`    reference, 100 servers: boot → rows painted ${small.restart.bootToRowsPainted} ms`);
  }
  const press = q.cpuPerPress / q.referenceBareInputCpu;
  console.log(`  targets: a search press ${round(press, 2)} × a press into a bare input (under 3): ${verdict(press < 3)}`);
  if (small) console.log(`    reference, 100 servers: a press ${small.search.cpuPerPress} ms CPU, ${round(small.search.cpuPerPress / small.search.referenceBareInputCpu, 2)} × a bare one`);
}
