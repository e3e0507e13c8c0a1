// The page's own costs in chromium, from one run (a benchmark, not a test):
//   node bench/page.mjs [--idle S] [--only NAME,NAME…] [--json FILE]
// The built page (ui/dist) is served on the loopback under the shell's content
// security policy, with the test double of the shell answering as native code
// does. Figures, each beside its reference from the same run:
//   cpu        renderer CPU over an idle stretch: a blank page (the reference),
//              the main window disconnected and connected, the popup connected
//   ripple     main-thread busy while the latencies ripple down 5,000 and 20,000 servers
//   import     an import of 5,000 servers: from the parse_sub answer to painted rows
//   restart    a start with 5,000 stored: from navigation and from the boot mark to painted rows
//   search     key press to painted list at 5,000 and 20,000: median and 95th percentile
// "Painted" is the first frame after the change (a requestAnimationFrame, then a task).
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, newContext, serveDist } from '../e2e/harness.mjs';
import { installShell } from '../e2e/shell-double.mjs';
import { bigSubscription } from '../e2e/fixtures.mjs';

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : fallback;
};
const IDLE_S = Number(opt('idle', 30));
const ONLY = opt('only', 'cpu,ripple,import,restart,search').split(',');
const JSON_OUT = opt('json', null);
// The onboarding's exit before the list enters: the page's view transition.
const EXIT_MS = 280;

// The shell serves the page with this policy (src/shell/page_policy.cpp).
function shellPolicy() {
  const source = readFileSync(join(import.meta.dirname, '..', '..', 'src', 'shell', 'page_policy.cpp'), 'utf8');
  const found = /content_security_policy\(\)\s*\{\s*return\s*"([^"]+)"/.exec(source);
  if (!found) throw new Error('the content security policy was not found in page_policy.cpp');
  return found[1];
}
const CSP = shellPolicy();

const { server, origin } = await serveDist();
const browser = await launchBrowser();
const browserCdp = await browser.newBrowserCDPSession();
const results = {};
const log = (line) => console.log(line);

async function context(shell, storage) {
  const ctx = await newContext(browser, origin);
  await ctx.route(`${origin}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path === '/blank.html' || path === '/field.html') {
      const body = path === '/blank.html' ? '' : '<input placeholder="Поиск серверов...">';
      return route.fulfill({ contentType: 'text/html; charset=utf-8', body: `<!doctype html><meta charset="utf-8"><title>blank</title>${body}`, headers: { 'Content-Security-Policy': CSP } });
    }
    const response = await route.fetch();
    return route.fulfill({ response, headers: { ...response.headers(), 'content-security-policy': CSP } });
  });
  const violations = [];
  if (shell) await installShell(ctx, shell);
  if (storage) {
    await ctx.addInitScript((items) => {
      if (sessionStorage.getItem('seeded')) return;
      sessionStorage.setItem('seeded', '1');
      try {
        for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
      } catch {
        sessionStorage.setItem('seedFailed', '1'); // over the storage quota
      }
    }, storage);
  }
  // Marks the first painted frame with server rows, and records long tasks.
  await ctx.addInitScript(() => {
    window.__bench = { longTasks: [] };
    try {
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__bench.longTasks.push({ start: e.startTime, duration: e.duration });
      }).observe({ type: 'longtask', buffered: true });
    } catch {}
    const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0)));
    window.__bench.painted = painted;
    new MutationObserver((_, obs) => {
      if (document.querySelector('[data-testid="server-row"]')) {
        obs.disconnect();
        window.__bench.rowsInDom = performance.now();
        painted().then((t) => (window.__bench.rowsPainted = t));
      }
    }).observe(document, { childList: true, subtree: true });
  });
  const page = await ctx.newPage();
  page.on('console', (m) => /Content Security Policy/i.test(m.text()) && violations.push(m.text()));
  return { ctx, page, violations };
}

const subsStorage = (count) => ({ 'vurdo.subs': JSON.stringify([bigSubscription(count)]) });
/** The page open with `count` servers: stored before the start where they fit
 * local storage, else imported through the onboarding (the shell double
 * answers parse_sub with them); answers how they came in. */
async function openWithServers(count, path) {
  const sub = bigSubscription(count);
  const opened = await context({ parse_sub: { servers: sub.servers, userinfo: null } }, { 'vurdo.subs': JSON.stringify([sub]) });
  const { page } = opened;
  let stored;
  try {
    await page.goto(`${origin}${path}`);
    stored = await page.evaluate(() => sessionStorage.getItem('seedFailed') !== '1');
    if (!stored) {
      await page.getByTestId('onboarding').waitFor();
      await page.getByTestId('splash').waitFor({ state: 'detached' });
      await page.locator('textarea').first().fill('vless://u@example.test:443#one');
      await page.getByRole('button', { name: 'Добавить', exact: true }).click();
    }
    await page.waitForFunction(() => window.__bench.rowsInDom, null, { timeout: 180_000, polling: 500 });
    if (!stored) {
      // The latencies ripple when a list view opens: leave and come back.
      await page.getByRole('button', { name: 'Настройки', exact: true }).click();
      await page.getByRole('button', { name: 'Главное', exact: true }).click();
      await page.getByTestId('server-row').first().waitFor();
    }
  } catch (e) {
    await opened.ctx.close();
    throw e;
  }
  return { ...opened, how: stored ? 'stored' : 'imported: too large for local storage' };
}

const connectedStatus = { state: 'connected', engine: 'sing-box', profile_name: '🇩🇪 Германия 0', pid: 4321, message: null };

async function rendererCpu() {
  const { processInfo } = await browserCdp.send('SystemInfo.getProcessInfo');
  const sum = (type) => processInfo.filter((p) => p.type === type).reduce((a, p) => a + p.cpuTime, 0);
  return { renderer: sum('renderer'), gpu: sum('GPU'), browser: sum('browser') };
}

async function idleCpu(path, shell, storage, settleMs) {
  const { ctx, page, violations } = await context(shell, storage);
  try {
    await page.goto(`${origin}${path}`);
    await page.waitForTimeout(settleMs);
    const before = await rendererCpu();
    const t0 = Date.now();
    await page.waitForTimeout(IDLE_S * 1000);
    const after = await rendererCpu();
    const wall = (Date.now() - t0) / 1000;
    const pct = (k) => (100 * (after[k] - before[k])) / wall;
    return { renderer: pct('renderer'), gpu: pct('gpu'), browser: pct('browser'), violations };
  } finally {
    await ctx.close();
  }
}

/** A figure that could not be taken (today's page at 20,000 may not answer) is reported, not fatal. */
async function attempt(label, run) {
  try {
    return await run();
  } catch (e) {
    log(`  ${label}: not measured (${String(e.message ?? e).split('\n')[0]})`);
    return { error: String(e.message ?? e).split('\n')[0] };
  }
}

const fmt = (v, digits = 1) => (v == null ? '   -  ' : v.toFixed(digits).padStart(6));

if (ONLY.includes('cpu')) {
  const small = subsStorage(20); // the ripple over 20 servers is done after 2.4 s
  const settle = 8000;
  // A renderer spends its first seconds starting up: every page settles first.
  const blank = await idleCpu('/blank.html', null, null, settle);
  const runs = {
    'main, disconnected': await idleCpu('/', {}, small, settle),
    'main, connected': await idleCpu('/', { initialStatus: connectedStatus }, small, settle),
    'popup, disconnected': await idleCpu('/', { label: 'tray' }, small, settle),
    'popup, connected': await idleCpu('/', { label: 'tray', initialStatus: connectedStatus }, small, settle),
  };
  log(`renderer CPU over ${IDLE_S} s idle, % of one core (blank page ${fmt(blank.renderer)} %, its GPU process ${fmt(blank.gpu)} %)`);
  for (const [name, r] of Object.entries(runs)) {
    log(`  ${name.padEnd(20)} ${fmt(r.renderer)} %   ${fmt(r.renderer - blank.renderer)} points over blank   GPU process ${fmt(r.gpu)} %` +
      (r.violations.length ? `   CSP violations: ${r.violations.length}` : ''));
  }
  results.cpu = { blank, ...runs };
}

async function rippleBusy(count) {
  const { ctx, page, how } = await openWithServers(count, '/');
  try {
    await page.waitForTimeout(2500); // past the splash: the ripple alone
    const cdp = await ctx.newCDPSession(page);
    await cdp.send('Performance.enable');
    const task = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
    const from = await page.evaluate(() => performance.now());
    const t0 = await task();
    const w0 = Date.now();
    await page.waitForTimeout(10_000);
    const busy = (await task()) - t0;
    const wall = (Date.now() - w0) / 1000;
    const long = await page.evaluate((since) => window.__bench.longTasks.filter((t) => t.start >= since).map((t) => t.duration), from);
    const painted = await page.evaluate(() => window.__bench.rowsPainted != null);
    return { busyPct: (100 * busy) / wall, longTasks: long.length, longestMs: long.length ? Math.max(...long) : 0, painted, how };
  } finally {
    await ctx.close();
  }
}

if (ONLY.includes('ripple')) {
  results.ripple = {};
  log('main thread during the latency ripple (10 s, after the splash)');
  for (const count of [5000, 20000]) {
    const r = await attempt(`${count} servers`, () => rippleBusy(count));
    results.ripple[count] = r;
    if (!r.error) log(`  ${String(count).padStart(6)} servers   busy ${fmt(r.busyPct)} %   tasks over 50 ms: ${r.longTasks}, longest ${fmt(r.longestMs, 0)} ms` +
      (r.painted ? '' : '   (the rows were not yet painted)') + `   (${r.how})`);
  }
}

if (ONLY.includes('import')) {
  const sub = bigSubscription(5000);
  const { ctx, page } = await context({ parse_sub: { servers: sub.servers, userinfo: null } }, null);
  try {
    // When the parse_sub answer reaches the page.
    await ctx.addInitScript(() => {
      const invoke = window.__shell__.invoke;
      window.__shell__.invoke = (cmd, a) => {
        const p = invoke(cmd, a);
        return cmd === 'parse_sub' ? p.then((v) => ((window.__bench.answer = performance.now()), v)) : p;
      };
    });
    await page.goto(`${origin}/`);
    await page.getByTestId('onboarding').waitFor();
    await page.getByTestId('splash').waitFor({ state: 'detached' });
    await page.locator('textarea').first().fill('vless://u@example.test:443#one');
    await page.getByRole('button', { name: 'Добавить', exact: true }).click();
    await page.waitForFunction(() => window.__bench.rowsPainted, null, { timeout: 120_000, polling: 250 });
    await page.waitForTimeout(1000);
    const r = await page.evaluate(() => {
      const b = window.__bench;
      const after = b.longTasks.filter((t) => t.start >= b.answer - 1);
      return { toDom: b.rowsInDom - b.answer, toPaint: b.rowsPainted - b.answer, longestMs: after.length ? Math.max(...after.map((t) => t.duration)) : 0 };
    });
    results.import = { ...r, exitMs: EXIT_MS };
    log(`import of 5,000: answer to rows in the document ${fmt(r.toDom, 0)} ms, to painted rows ${fmt(r.toPaint, 0)} ms, ` +
      `less the ${EXIT_MS} ms exit ${fmt(r.toPaint - EXIT_MS, 0)} ms; longest task after the answer ${fmt(r.longestMs, 0)} ms`);
  } finally {
    await ctx.close();
  }
}

if (ONLY.includes('restart')) {
  const { ctx, page } = await context({}, subsStorage(5000));
  try {
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => window.__bench.rowsPainted, null, { timeout: 120_000, polling: 250 });
    const r = await page.evaluate(() => ({
      fromNavigation: window.__bench.rowsPainted,
      fromBoot: window.__bench.rowsPainted - (performance.getEntriesByName('tesmir:boot')[0]?.startTime ?? NaN),
    }));
    results.restart = r;
    log(`start with 5,000 stored: painted rows ${fmt(r.fromNavigation, 0)} ms after navigation, ${fmt(r.fromBoot, 0)} ms after the boot mark`);
  } finally {
    await ctx.close();
  }
}

// Each key: from the key event's time stamp to the first frame painted after
// the last change of the list's rows that it caused (rows added or removed);
// a key that changes no row counts to the first frame after it.
async function search(count) {
  const { ctx, page, how } = count ? await openWithServers(count, '/?view=servers') : { ...(await context(null, null)), how: 'a bare field' };
  try {
    if (count) await page.getByTestId('splash').waitFor({ state: 'detached' });
    else await page.goto(`${origin}/field.html`);
    await page.evaluate(() => {
      const b = window.__bench;
      const isRow = (n) => n.nodeType === 1 && (n.matches('[data-testid="server-row"]') || n.querySelector('[data-testid="server-row"]'));
      new MutationObserver((records) => {
        if (records.some((r) => [...r.addedNodes, ...r.removedNodes].some(isRow))) b.lastRowChange = performance.now();
      }).observe(document.body, { childList: true, subtree: true });
      document.addEventListener('keydown', (e) => {
        b.keyAt = e.timeStamp;
        b.lastRowChange = null;
      }, true);
    });
    await page.getByPlaceholder('Поиск серверов...').click();
    // Digits narrow the sample names ("🇩🇪 Германия 12"); the keyboard sends
    // real key events only for keys of its US layout.
    const keys = [...'123', ...Array(3).fill('Backspace'), ...'42', 'Backspace', 'Backspace', ...'777', ...Array(3).fill('Backspace'),
      ...'1', ...'0', ...'5', ...Array(3).fill('Backspace'), ...'9', ...'9', 'Backspace', 'Backspace', ...'3', ...'1', 'Backspace', 'Backspace'];
    const perKey = [];
    for (const key of keys) {
      await page.keyboard.press(key);
      perKey.push(await page.evaluate(async () => {
        const b = window.__bench;
        let shown = null; // the first frame after the last row change seen so far
        let seen;
        let quiet = 0;
        while (performance.now() - b.keyAt < 5000) {
          seen = b.lastRowChange;
          const frame = await b.painted();
          if (b.lastRowChange !== seen) continue; // changed again while this frame was painted
          if (shown === null || (seen != null && seen > shown.after)) shown = { at: frame, after: seen ?? b.keyAt };
          // Deferred rendering may land a few frames later: wait for 300 ms without change.
          if (++quiet > 1 && frame - (seen ?? b.keyAt) > 300) break;
        }
        return (shown ? shown.at : performance.now()) - b.keyAt;
      }));
    }
    const rowsShownAtEnd = count ? await page.getByTestId('server-row').count() : 0;
    perKey.sort((a, b) => a - b);
    const q = (p) => perKey[Math.min(perKey.length - 1, Math.floor(p * perKey.length))];
    return { keys: perKey.length, median: q(0.5), p95: q(0.95), max: perKey[perKey.length - 1], rowsShownAtEnd, how };
  } finally {
    await ctx.close();
  }
}

if (ONLY.includes('search')) {
  const floor = await search(0);
  results.search = { floor };
  log(`search, key press to painted list (while the latencies ripple, as they do for minutes at these sizes); ` +
    `a bare field's echo: median ${fmt(floor.median)} ms, 95th ${fmt(floor.p95)} ms`);
  for (const count of [5000, 20000]) {
    const r = await attempt(`${count} servers`, () => search(count));
    results.search[count] = r;
    if (!r.error) log(`  ${String(count).padStart(6)} servers   median ${fmt(r.median)} ms   95th ${fmt(r.p95)} ms   slowest ${fmt(r.max)} ms   (${r.keys} keys; ${r.how})`);
  }
}

if (JSON_OUT) writeFileSync(JSON_OUT, JSON.stringify(results, null, 1));
await browser.close();
server.close();
