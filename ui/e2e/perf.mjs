// Measures the server list with a large subscription (not a test): node e2e/perf.mjs [COUNT]
// First render: from the page's boot to the first server row in the document
// (from the boot step's mark). Each keystroke: [synchronous commit, until the next painted frame]. Keystroke: from the input event to the next painted frame.
import { launchBrowser, newContext, serveDist } from './harness.mjs';
import { bigSubscription } from './fixtures.mjs';

const count = Number(process.argv[2] ?? 5000);
const { server, origin } = await serveDist();
const browser = await launchBrowser();
try {
  const context = await newContext(browser, origin);
  await context.addInitScript((subs) => {
    localStorage.setItem('vurdo.subs', subs);
    new MutationObserver((_, obs) => {
      if (document.querySelector('[data-testid="server-row"]')) {
        window.__firstRows = performance.now();
        obs.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  }, JSON.stringify([bigSubscription(count)]));
  const page = await context.newPage();
  await page.goto(`${origin}/?view=servers`);
  await page.getByTestId('server-row').first().waitFor();
  const first = await page.evaluate(() => {
    const js = performance.getEntriesByType('resource').find((e) => /assets\/index-.*\.js$/.test(e.name));
    const boot = performance.getEntriesByName('tesmir:boot')[0]?.startTime ?? 0;
    return { bootToRowsMs: Math.round(window.__firstRows - boot), scriptLoadedAt: Math.round(js?.responseEnd ?? 0), bootAt: Math.round(boot) };
  });
  await page.waitForTimeout(2500);
  const search = page.getByPlaceholder('Поиск серверов...');
  await search.click();
  const keys = [];
  for (const ch of Array.from('Германия 42')) {
    keys.push(
      await page.evaluate(async (c) => {
        const input = document.querySelector('.sl-search input');
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
        const t0 = performance.now();
        setter.call(input, input.value + c);
        input.dispatchEvent(new Event('input', { bubbles: true }));
        const sync = performance.now() - t0;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return [Math.round(sync), Math.round(performance.now() - t0)];
      }, ch),
    );
  }
  const rows = await page.getByTestId('server-row').count();
  console.log(JSON.stringify({ servers: count, first, keystrokeMs: keys, rowsInDom: rows }));
  await context.close();
} finally {
  await browser.close();
  server.close();
}
