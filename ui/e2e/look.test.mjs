// How the page reads: contrast in the light theme, the drop-down near the
// bottom of the window, messages that can be read whole, and what the page
// fetches at start.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { newContext, sharedBrowser } from './harness.mjs';
import { installShell } from './shell-double.mjs';
import { previewSubscriptions } from './fixtures.mjs';

const shared = sharedBrowser(300_000);

async function withPage(path, fn, { shell, storage, viewport } = {}) {
  const context = await newContext(shared.browser, shared.origin, viewport ? { viewport } : {});
  try {
    if (shell) await installShell(context, shell);
    if (storage) await context.addInitScript((items) => Object.entries(items).forEach(([k, v]) => localStorage.setItem(k, v)), storage);
    const page = await context.newPage();
    const console = [];
    page.on('console', (m) => console.push(m.text()));
    await page.goto(shared.origin + path);
    await page.getByTestId('splash').waitFor({ state: 'detached' }).catch(() => {});
    await fn(page, { console });
  } finally {
    await context.close();
  }
}

// Installed in the page: contrast of an element's colour (or a colour it
// names) against what lies under it, laying every background from the
// nearest opaque one up to the element over each other.
const CONTRAST = () => {
  const parse = (text) => {
    const m = /rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)/.exec(text);
    return m ? [+m[1], +m[2], +m[3], m[4] == null ? 1 : +m[4]] : null;
  };
  const lum = ([r, g, b]) => {
    const f = (c) => ((c /= 255) <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3]));
  const backgroundOf = (el) => {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const c = parse(getComputedStyle(e).backgroundColor);
      if (c && c[3] > 0) layers.push(c);
      if (c && c[3] >= 1) break;
    }
    return layers.reverse().reduce((under, top) => over(top, under), [255, 255, 255]);
  };
  const ratio = (a, b) => {
    const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  window.__contrast__ = (fg, bgEl) => {
    const c = parse(fg);
    return ratio(over(c, backgroundOf(bgEl)), backgroundOf(bgEl));
  };
  window.__parse__ = parse;
};

async function contrast(page, fgSelector, prop, bgSelector = fgSelector) {
  return page.evaluate(({ fgSelector, prop, bgSelector }) => {
    const fg = document.querySelector(fgSelector);
    const bg = bgSelector === ':parent' ? fg.parentElement : document.querySelector(bgSelector);
    const style = getComputedStyle(fg);
    let colour = style[prop];
    // A ring is the last of the box's shadows.
    if (prop === 'boxShadow') colour = colour.match(/rgba?\([^)]*\)/g).at(-1);
    return window.__contrast__(colour, bg);
  }, { fgSelector, prop, bgSelector });
}

// A provider whose banner is dark, as providers with a dark look send it.
function darkBannerSubs() {
  const subs = previewSubscriptions();
  subs[0].branding.banner = { ...subs[0].branding.banner, bgColor: '#1b1e2b', buttonColor: '#f5c542' };
  return subs;
}

describe('light theme contrast', () => {
  test('switches, the accent ring, fills, lines, the banner and warning texts stand out', async () => {
    // The default accent is white: the hardest case on a light page.
    await withPage('/?view=settings&theme=light', async (page) => {
      await page.evaluate(CONTRAST);
      const on = '[role="switch"][aria-checked="true"]';
      const off = '[role="switch"][aria-checked="false"]';
      const onFill = await page.evaluate((on) => getComputedStyle(document.querySelector(on)).backgroundColor, on);
      const offFill = await page.evaluate((off) => getComputedStyle(document.querySelector(off)).backgroundColor, off);
      assert.notEqual(onFill, offFill, 'on and off switches look alike');
      assert.ok((await contrast(page, on, 'backgroundColor', `.set-row:has(${on})`)) >= 3, 'an on switch does not stand out');
      assert.ok((await contrast(page, off, 'borderTopColor', `.set-row:has(${off})`)) >= 3, 'an off switch has no visible outline');
      assert.ok((await contrast(page, `${on} .toggle-knob`, 'backgroundColor', on)) >= 3, 'the knob is lost on the on track');
      assert.ok((await contrast(page, '.swatch.is-current', 'boxShadow', '.set-row:has(.swatch)')) >= 3, 'the chosen swatch has no visible ring');
    });
    await withPage('/?demo=connected&theme=light', async (page) => {
      await page.evaluate(CONTRAST);
      // The walk needs a few samples to draw a line.
      await page.getByTestId('speed-graph').locator('.speed-legend').filter({ hasText: /[1-9]\d* Мбит\/с/ }).waitFor();
      assert.ok((await contrast(page, '.usage-bar span', 'backgroundColor', '.usage-bar')) >= 3, 'the usage fill is lost on its track');
      assert.ok((await contrast(page, '.speed-line--down', 'stroke', '.speed')) >= 3, 'the download line is lost');
      assert.ok((await contrast(page, '.speed-fig--down svg', 'color', '.speed')) >= 3, 'the download arrow is lost');
      assert.ok((await contrast(page, '.sub-usage-text .is-warn', 'color', '.sub-card')) >= 4.5, 'the expiry warning cannot be read');
      for (const quality of ['good', 'mid', 'bad']) {
        const figure = `.latency[data-quality="${quality}"]`;
        if (await page.locator(figure).count()) assert.ok((await contrast(page, figure, 'color', ':parent')) >= 4.5, `${quality} latency cannot be read`);
      }
      const banner = await contrast(page, '.sub-banner > span', 'color', '.sub-banner');
      assert.ok(banner >= 4.5, `banner text at ${banner.toFixed(2)}:1`);
      assert.ok((await contrast(page, '.sub-banner-btn', 'color', '.sub-banner-btn')) >= 4.5, 'the banner button cannot be read');
      assert.ok((await contrast(page, '.connect-title', 'color', '.connect-panel')) >= 4.5, 'the state title cannot be read');
    }, { storage: { 'vurdo.subs': JSON.stringify(darkBannerSubs()) } });
  });
});

describe('the top bar and the list header in both themes', () => {
  test('every part of the word mark reads at 3:1 on its bar; the accent button shows no line at its edge', async () => {
    for (const theme of ['light', 'dark']) {
      await withPage(`/?theme=${theme}`, async (page) => {
        await page.evaluate(CONTRAST);
        const stops = await page.evaluate(() => getComputedStyle(document.querySelector('.wordmark')).backgroundImage.match(/rgba?\([^)]*\)/g));
        assert.ok(stops.length >= 2, `${theme}: the word mark has no gradient`);
        for (const stop of stops) {
          const ratio = await page.evaluate((c) => window.__contrast__(c, document.querySelector('.topbar')), stop);
          assert.ok(ratio >= 3, `${theme}: the word mark's ${stop} reads at ${ratio.toFixed(2)}:1`);
        }
        // The button's left edge at mid-height against the gradient just inside it.
        const button = page.locator('.sl-actions .btn-accent');
        const box = await button.boundingBox();
        const png = (await page.screenshot({ clip: box })).toString('base64');
        const [edge, inside] = await page.evaluate(async (data) => {
          const img = new Image();
          img.src = `data:image/png;base64,${data}`;
          await img.decode();
          const canvas = document.createElement('canvas');
          [canvas.width, canvas.height] = [img.width, img.height];
          const g = canvas.getContext('2d');
          g.drawImage(img, 0, 0);
          const y = Math.floor(img.height / 2);
          return [0, 3].map((x) => [...g.getImageData(x, y, 1, 1).data.slice(0, 3)]);
        }, png);
        const step = Math.max(...edge.map((v, i) => Math.abs(v - inside[i])));
        assert.ok(step <= 16, `${theme}: a line at the left edge of "+ Добавить" (${edge} beside ${inside})`);
      }, { storage: { 'vurdo.subs': JSON.stringify(previewSubscriptions()) } });
    }
  });
});

describe('drop-down list', () => {
  test('near the bottom of the window it opens upwards, inside the window, in the theme and the accent', async () => {
    for (const theme of ['light', 'dark']) {
      await withPage(`/?view=settings&theme=${theme}`, async (page) => {
        await page.evaluate(CONTRAST);
        const row = page.locator('.set-row', { hasText: 'Уровень логов' });
        await row.evaluate((e) => e.scrollIntoView({ block: 'end' }));
        const button = row.locator('.dd-button');
        await button.click();
        const menu = page.locator('.dd-menu');
        await menu.waitFor();
        const [b, m, height] = [await button.boundingBox(), await menu.boundingBox(), await page.evaluate(() => innerHeight)];
        assert.ok(b.y + b.height > height - 120, `the row is not near the bottom (${b.y})`);
        assert.ok(m.y >= 8 && m.y + m.height <= height - 8, `the list leaves the window: ${JSON.stringify(m)}`);
        assert.ok(m.y + m.height <= b.y, 'the list does not open above its button');
        assert.equal(await menu.getByRole('option').count(), 4);
        const inFrame = await menu.evaluate((e) => e.closest('.app-frame') != null);
        assert.ok(inFrame, 'the list is drawn outside the themed frame');
        const tick = await contrast(page, '.dd-option.is-current svg', 'color', '.dd-menu');
        assert.ok(tick >= 3, `${theme}: the check mark at ${tick.toFixed(2)}:1`);
        assert.ok((await contrast(page, '.dd-option:not(.is-current)', 'color', '.dd-menu')) >= 4.5, `${theme}: options cannot be read`);
        await menu.getByRole('option', { name: 'Отладка' }).click();
        await menu.waitFor({ state: 'detached' });
        assert.equal(await button.textContent(), 'Отладка');
      });
    }
  });
});

const FAILURE = [
  'ядро не запустилось: FATAL[0000] start service: initialize inbound/tun[tun-in]: configure tun interface: operation not permitted',
  'WARN[0000] inbound/tun[tun-in]: open /dev/net/tun: permission denied',
  'ERROR[0000] router: missing default interface',
  'FATAL[0001] start service: start inbound/tun[tun-in]: permission denied',
  'INFO[0001] sing-box exited with status 1',
].join(' | ');

const boxesMeet = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

describe('messages', () => {
  test('a long engine failure can be read whole; the error, the update offer and the speed legend do not cover each other', async () => {
    await withPage('/', async (page) => {
      await page.getByTestId('connect-button').click();
      const bar = page.getByTestId('error-bar');
      await bar.filter({ hasText: FAILURE }).waitFor();
      await page.evaluate((info) => window.__shellDouble__.raise('update-available', info), { version: '0.5.0', notes: 'Новое', date: null });
      const toast = page.locator('.update-toast');
      await toast.waitFor();
      // Let the toast's spring come to rest before measuring.
      await page.waitForTimeout(900);
      const legend = page.locator('.speed-legend');
      const boxes = { bar: await bar.boundingBox(), toast: await toast.boundingBox(), legend: await legend.boundingBox() };
      assert.ok(!boxesMeet(boxes.bar, boxes.toast), `the toast covers the error: ${JSON.stringify(boxes)}`);
      assert.ok(!boxesMeet(boxes.bar, boxes.legend), `the error covers the speed legend: ${JSON.stringify(boxes)}`);
      assert.ok(!boxesMeet(boxes.toast, boxes.legend), `the toast covers the speed legend: ${JSON.stringify(boxes)}`);
      const shown = () => bar.locator('.long-text-body').evaluate((e) => ({
        cut: e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1,
        text: e.textContent,
        select: getComputedStyle(e).userSelect,
      }));
      assert.equal((await shown()).cut, true, 'a long error starts on one line');
      await bar.getByRole('button', { name: 'Показать полностью' }).click();
      const open = await shown();
      assert.deepEqual(open, { cut: false, text: FAILURE, select: 'text' });
      const after = { bar: await bar.boundingBox(), toast: await toast.boundingBox(), legend: await legend.boundingBox() };
      assert.ok(!boxesMeet(after.bar, after.toast) && !boxesMeet(after.bar, after.legend), `the open error covers others: ${JSON.stringify(after)}`);
      // The location line under the state title opens the same way, within
      // a few lines of its own that scroll.
      const line = page.getByTestId('location-line');
      await line.getByRole('button', { name: 'Показать полностью' }).click();
      const body = await line.locator('.long-text-body').evaluate((e) => ({
        wide: e.scrollWidth > e.clientWidth + 1,
        scrolls: e.scrollHeight <= e.clientHeight + 1 || getComputedStyle(e).overflowY === 'auto',
      }));
      assert.deepEqual(body, { wide: false, scrolls: true });
      assert.equal(await line.textContent(), FAILURE);
    }, { shell: { connect: { reject: FAILURE } }, storage: { 'vurdo.subs': JSON.stringify(previewSubscriptions()) } });
  });
});

describe('start', () => {
  test('the built page preloads nothing', () => {
    const html = readFileSync(join(import.meta.dirname, '..', 'dist', 'index.html'), 'utf8');
    assert.doesNotMatch(html, /rel="?(module)?preload/);
  });

  // Loaded only on a user's action: the QR decoder, downloads, the clipboard, links, notifications, dragging.
  const LATER = /\/assets\/(jsQR|http|clipboard|opener|notification|drag-measure)-/;
  for (const [name, path, shell] of [['main window', '/', {}], ['popup', '/', { label: 'tray' }]]) {
    test(`the ${name} fetches at start only what its first view uses`, async () => {
      const context = await newContext(shared.browser, shared.origin);
      try {
        await installShell(context, shell);
        const page = await context.newPage();
        const scripts = [];
        const warnings = [];
        page.on('request', (r) => r.resourceType() === 'script' && scripts.push(new URL(r.url()).pathname));
        page.on('console', (m) => /preload/i.test(m.text()) && warnings.push(m.text()));
        await page.goto(shared.origin + path);
        // Past the splash and past the few seconds after load a browser gives a preload.
        await page.waitForTimeout(4500);
        assert.deepEqual(scripts.filter((s) => LATER.test(s)), []);
        assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('link[rel=preload], link[rel=modulepreload]')].map((l) => l.href)), []);
        assert.deepEqual(warnings, []);
      } finally {
        await context.close();
      }
    });
  }
});
