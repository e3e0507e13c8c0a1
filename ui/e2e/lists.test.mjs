// Long server lists, QR import and storage, against the built page served with
// the shell's content security policy and a shell double that answers like the
// native commands: lists of real sizes scrolled to their end, stored values of
// every broken shape, lists too large for local storage, and the tray's order.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { newContext, seedStorage, sharedBrowser } from './harness.mjs';
import { installShell, shellCalls } from './shell-double.mjs';
import { nativeAnswers } from './native-answers.mjs';

const shared = sharedBrowser(320_000);

const FIELD = 'Вставьте ссылку подписки, vless:// или JSON';
const template = nativeAnswers().parse_sub.ok.servers[0];
const countries = ['🇩🇪 Германия', '🇳🇱 Нидерланды', '🇫🇮 Финляндия', '🇺🇸 США', 'Турбо', 'Обход', '🇸🇪 Швеция'];
/** The same names the shell double gives a download of `count` servers. */
const lastName = (count, tag) => `${countries[(count - 1) % countries.length]} ${tag}${count - 1}`;
const clean = (name) => name.replace(/^\S*[\u{1F1E6}-\u{1F1FF}]+\s*/u, '');
const servers = (count, tag) =>
  Array.from({ length: count }, (_, i) => ({
    name: `${countries[i % countries.length]} ${tag}${i}`,
    outbound: { ...template.outbound, server: `s${i}.example.test` },
  }));
const stored = (id, list, extra = {}) => ({
  id, title: id, url: null, source: 'manual', userinfo: { used: 1, total: 10, expire: null }, updateInterval: null,
  webPageUrl: null, servers: list, updatedAt: 1, collapsed: false, ...extra,
});

/**
 * A context with the shell double and, at its first page only, the given
 * storage; `page()` opens a page in it (a new page after closing the last one
 * is a restart of the window: storage stays, the script starts afresh).
 */
async function withWindow(fn, { shell = {}, storage = null, init = null } = {}) {
  const { browser, origin } = shared;
  const context = await newContext(browser, origin);
  try {
    await installShell(context, shell);
    await context.addInitScript(() => {
      window.__cspViolations__ = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__cspViolations__.push(`${e.violatedDirective} ${e.blockedURI}`));
    });
    if (storage) await seedStorage(context, storage);
    if (init) await context.addInitScript(init);
    const open = async (path = '/') => {
      const page = await context.newPage();
      await page.goto(origin + path);
      return page;
    };
    await fn(open, context);
  } finally {
    await context.close();
  }
}

const scroller = (page) => page.locator('.sl-scroll');

/** Waits until the list has painted what a scroll asked for. */
const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

async function scrollTo(page, where) {
  await scroller(page).evaluate((el, w) => {
    el.scrollTop = w === 'end' ? el.scrollHeight : w * (el.scrollHeight - el.clientHeight);
  }, where);
  await settle(page);
}

/**
 * Parts of the visible list where a long row list has space but no rows (a
 * row gap is 6 px); empty when every row in view is there.
 */
function blankSpans(page) {
  return page.evaluate(() => {
    const view = document.querySelector('.sl-scroll').getBoundingClientRect();
    const gaps = [];
    for (const box of document.querySelectorAll('.server-rows.is-virtual')) {
      const r = box.getBoundingClientRect();
      let y = Math.max(r.top, view.top);
      const bottom = Math.min(r.bottom, view.bottom);
      const rows = [...box.querySelectorAll('.server-row')].map((el) => el.getBoundingClientRect()).sort((a, b) => a.top - b.top);
      for (const row of rows) {
        if (row.bottom <= y) continue;
        if (row.top - y > 7) gaps.push([Math.round(y - r.top), Math.round(row.top - r.top)]);
        y = Math.max(y, row.bottom);
        if (y >= bottom) break;
      }
      if (bottom - y > 7) gaps.push([Math.round(y - r.top), Math.round(bottom - r.top)]);
    }
    return gaps;
  });
}

/** Scrolls through the whole list in steps and to its end: rows in view at every stop. */
async function assertScrollsThrough(page, lastRowName, what) {
  for (const at of [0, 0.27, 0.5, 0.83]) {
    await scrollTo(page, at);
    assert.deepEqual(await blankSpans(page), [], `${what}: blank rows at ${at}`);
  }
  // A few wheel turns as a user would give them, then the end.
  await page.mouse.move(300, 400);
  for (let i = 0; i < 4; i++) {
    await page.mouse.wheel(0, 900);
    await settle(page);
    assert.deepEqual(await blankSpans(page), [], `${what}: blank rows after a wheel turn`);
  }
  await scrollTo(page, 'end');
  assert.deepEqual(await blankSpans(page), [], `${what}: blank rows at the end`);
  const last = page.getByTestId('server-row').filter({ hasText: clean(lastRowName) });
  await last.waitFor();
  assert.ok(await last.isVisible(), `${what}: the last row is not in view`);
  return last;
}

async function importAddress(page, url, { dialog = false } = {}) {
  const scope = dialog ? page.getByRole('dialog', { name: 'Новая подписка' }) : page.getByTestId('onboarding');
  if (dialog) await page.getByRole('button', { name: 'Добавить', exact: true }).first().click();
  await scope.getByPlaceholder(FIELD).fill(url);
  await scope.getByRole('button', { name: 'Добавить', exact: true }).click();
}

/** One request on the page's own database: 'get', 'count' or 'getAllKeys'. */
const dbQuery = (page, op, key) =>
  page.evaluate(([o, k]) => new Promise((resolve, reject) => {
    const open = indexedDB.open('tesmir');
    open.onsuccess = () => {
      const req = open.result.transaction('texts').objectStore('texts')[o](k);
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error);
    };
    open.onerror = () => reject(open.error);
  }), [op, key]);

const storedSubs = (page) => page.evaluate(() => localStorage.getItem('vurdo.subs'));
/** The stored value is the index of a list kept in IndexedDB. */
const INDEXED = () => (localStorage.getItem('vurdo.subs') ?? '').startsWith('{"subscriptions":');
/** The records an index names, in list order. */
const namedRecords = (text) => JSON.parse(text).subscriptions.flatMap((e) => (Array.isArray(e.servers) ? [] : e.servers.indexedDb));
const waitStored = (page, check) =>
  page.waitForFunction(check, null, { timeout: 60_000, polling: 250 });

describe('a change and the window closed at once', () => {
  // The window's page ends right after each change, as a quit or a shutdown
  // ends it: the next page must find the change stored.
  for (const count of [100, 20_000]) {
    test(`an import, a rename and a delete of ${count} servers are there at the next start`, async () => {
      const url = 'https://quit.example.test/sub';
      const total = `${count} серверов · 1 подписка`;
      await withWindow(
        async (open) => {
          let page = await open('/');
          await importAddress(page, url);
          await page.getByTestId('server-count').filter({ hasText: total }).waitFor({ timeout: 60_000 });
          await page.close();

          page = await open('/');
          await page.getByTestId('server-count').filter({ hasText: total }).waitFor({ timeout: 60_000 });
          assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('vurdo.selected'))), { subId: url, name: `${countries[0]} 0-0` });
          const card = page.getByTestId('sub-card').first();
          await card.getByRole('button', { name: 'Действия' }).click();
          await page.getByRole('menuitem', { name: 'Изменить' }).click();
          await page.getByPlaceholder('Название подписки').fill('Переименована');
          await page.getByRole('button', { name: 'Сохранить' }).click();
          await page.close();

          page = await open('/');
          await page.getByTestId('server-count').filter({ hasText: total }).waitFor({ timeout: 60_000 });
          assert.equal(await page.locator('.sub-title').textContent(), 'Переименована');
          await page.getByTestId('sub-card').first().getByRole('button', { name: 'Действия' }).click();
          await page.getByRole('menuitem', { name: 'Удалить' }).click();
          await page.getByTestId('sub-card').first().getByRole('button', { name: 'Удалить', exact: true }).click();
          await page.close();

          page = await open('/');
          await page.getByTestId('onboarding').waitFor();
          assert.equal(await storedSubs(page), '[]');
        },
        { shell: { bigSub: { [url]: count } } },
      );
    });
  }
});

describe('long lists', () => {
  test('a 100-server list shows every row from the first paint, after view switches, collapse, search and import', async () => {
    await withWindow(
      async (open) => {
        const page = await open('/');
        await page.getByTestId('server-row').first().waitFor();
        const last = await assertScrollsThrough(page, lastName(100, 'a'), 'first paint');
        await last.click();
        assert.equal(await last.getAttribute('aria-pressed'), 'true');
        assert.equal(await page.getByTestId('location-line').textContent(), clean(lastName(100, 'a')));

        for (const [away, back] of [['Настройки', 'Главное'], ['Маршрут', 'Главное']]) {
          await page.getByRole('button', { name: away, exact: true }).click();
          await page.getByRole('button', { name: back, exact: true }).click();
          await page.getByTestId('server-row').first().waitFor();
          await assertScrollsThrough(page, lastName(100, 'a'), `after ${away}`);
        }

        await scrollTo(page, 0);
        await page.getByRole('button', { name: 'Скрыть серверы' }).click();
        assert.equal(await page.getByTestId('server-row').count(), 0);
        await page.getByRole('button', { name: 'Показать серверы' }).click();
        await assertScrollsThrough(page, lastName(100, 'a'), 'after collapse and expand');

        const search = page.getByPlaceholder('Поиск серверов...');
        // A long list follows the field a render later than the field itself.
        const rowsShown = (test) => page.waitForFunction(test, null, { polling: 'raf' }).catch(() => {});
        await search.fill('a9');
        await rowsShown(() => document.querySelectorAll('[data-testid="server-row"]').length <= 11);
        assert.equal(await page.getByTestId('server-row').count(), 11);
        await search.fill('');
        await rowsShown(() => document.querySelectorAll('[data-testid="server-row"]').length > 11);
        await assertScrollsThrough(page, lastName(100, 'a'), 'after a search');

        await importAddress(page, 'https://b.example.test/sub', { dialog: true });
        await page.getByTestId('sub-card').nth(1).waitFor();
        assert.equal(await page.getByTestId('server-count').textContent(), '200 серверов · 2 подписки');
        await assertScrollsThrough(page, lastName(100, '0-'), 'after an import');
        // A list this size stays plain JSON in local storage.
        await waitStored(page, () => JSON.parse(localStorage.getItem('vurdo.subs')).length === 2);
        assert.match(await storedSubs(page), /^\[\{"id":"a"/);
        assert.deepEqual(await page.evaluate(() => window.__cspViolations__), []);
      },
      {
        storage: { 'vurdo.subs': JSON.stringify([stored('a', servers(100, 'a'))]) },
        shell: { bigSub: { 'https://b.example.test/sub': 100 } },
      },
    );
  });

  test('a search that moves matches from one long list to the one below leaves no row in view missing', async () => {
    // The first list loses as many matches as the second gains: the content's
    // height stays the same, only the two lists' own heights change.
    const named = (word, count, tag) => Array.from({ length: count }, (_, i) => ({
      name: `${word} ${tag}${i}`, outbound: { ...template.outbound, server: `s${i}.example.test` },
    }));
    const a = stored('a', [...named('Пальма', 150, 'a'), ...named('Пихта', 70, 'a')]);
    const b = stored('b', [...named('Пальма', 70, 'b'), ...named('Пихта', 150, 'b')]);
    await withWindow(
      async (open) => {
        const page = await open('/');
        await page.getByTestId('server-row').first().waitFor();
        const search = page.getByPlaceholder('Поиск серверов...');
        await search.fill('пальма');
        await settle(page);
        const height = () => scroller(page).evaluate((el) => el.scrollHeight);
        const before = await height();
        await scrollTo(page, 'end');
        assert.deepEqual(await blankSpans(page), [], 'before');
        await search.fill('пихта');
        await settle(page);
        assert.equal(await height(), before);
        assert.deepEqual(await blankSpans(page), [], 'after the search');
        await page.getByTestId('server-row').filter({ hasText: 'Пихта b149' }).waitFor();
      },
      { storage: { 'vurdo.subs': JSON.stringify([a, b]) } },
    );
  });

  test('a 20,000-server subscription: imported, scrolled to its last row, reloaded, and the last row still there and selectable', async () => {
    const url = 'https://big.example.test/sub';
    const name = lastName(20_000, '0-');
    await withWindow(
      async (open) => {
        const page = await open('/');
        await importAddress(page, url);
        await page.getByTestId('server-row').first().waitFor({ timeout: 60_000 });
        assert.equal(await page.getByTestId('server-count').textContent(), '20000 серверов · 1 подписка');
        let last = await assertScrollsThrough(page, name, 'after the import');
        await last.click();
        assert.equal(await page.getByTestId('location-line').textContent(), clean(name));
        // Far beyond local storage: the key holds the index, the servers are in IndexedDB.
        await waitStored(page, INDEXED);

        await page.reload();
        await page.getByTestId('server-row').first().waitFor({ timeout: 60_000 });
        assert.equal(await page.getByTestId('server-count').textContent(), '20000 серверов · 1 подписка');
        last = await assertScrollsThrough(page, name, 'after the reload');
        assert.equal(await last.getAttribute('aria-pressed'), 'true');
        const before = page.getByTestId('server-row').filter({ hasText: clean(lastName(19_999, '0-')) });
        await before.click();
        assert.equal(await before.getAttribute('aria-pressed'), 'true');
        assert.equal(await last.getAttribute('aria-pressed'), 'false');
        await last.click();
        assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('vurdo.selected'))), { subId: url, name });
      },
      { shell: { bigSub: { [url]: 20_000 } } },
    );
  });

  test('two subscriptions of 20,000 servers each survive a restart', async () => {
    const urls = ['https://one.example.test/sub', 'https://two.example.test/sub'];
    await withWindow(
      async (open) => {
        let page = await open('/');
        await importAddress(page, urls[0]);
        await page.getByTestId('server-row').first().waitFor({ timeout: 60_000 });
        await importAddress(page, urls[1], { dialog: true });
        await page.getByTestId('sub-card').nth(1).waitFor({ timeout: 60_000 });
        await waitStored(page, () => {
          const v = localStorage.getItem('vurdo.subs') ?? '';
          return v.startsWith('{"subscriptions":') && JSON.parse(v).subscriptions.reduce((n, e) => n + (e.servers.chars ?? 0), 0) > 15_000_000;
        });
        await page.close();

        page = await open('/');
        await page.getByTestId('sub-card').nth(1).waitFor({ timeout: 60_000 });
        assert.equal(await page.getByTestId('server-count').textContent(), '40000 серверов · 2 подписки');
        // The list came after the first paint; it is measured all the same.
        await page.waitForFunction(() => document.querySelector('[data-testid="latency"]')?.textContent !== '—');
        const last = await assertScrollsThrough(page, lastName(20_000, '1-'), 'after the restart');
        await last.click();
        assert.equal(await page.getByTestId('location-line').textContent(), clean(lastName(20_000, '1-')));
        // Only the records the index names are left in the database.
        await page.waitForTimeout(2500);
        const records = await dbQuery(page, 'getAllKeys');
        assert.deepEqual(records.sort(), namedRecords(await storedSubs(page)).sort());
      },
      { shell: { bigSub: { [urls[0]]: 20_000, [urls[1]]: 20_000 } } },
    );
  });
});

const notice = (page) => page.getByTestId('storage-notice');
const item = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
describe('stored values', () => {
  const good = stored('good', servers(3, 'g'));
  const PARTIAL = 'Часть сохранённых подписок повреждена и пропущена; прежний список сохранён в vurdo.subs.backup';

  // Each case stands beside a sound subscription, which must survive it.
  const broken = [
    ['[null]', [null, good], 1],
    ['[1]', [1, good], 1],
    ['["x"]', ['x', good], 1],
    ['a subscription without servers', [{ ...stored('b', []), servers: undefined }, good], 1],
    ['servers that is not a list', [{ ...stored('b', []), servers: { 0: servers(1, 'b')[0] } }, good], 1],
    ['a server name that is not text', [stored('b', [{ name: 5, outbound: template.outbound }, ...servers(2, 'b')]), good], 2],
    ['a title that is not text', [{ ...stored('b', servers(2, 'b')), title: { text: 'B' } }, good], 2],
  ];
  for (const [what, list, cards] of broken) {
    test(`a stored list with ${what}: the page stands, only the broken part is dropped and the old text is kept`, async () => {
      const text = JSON.stringify(list);
      await withWindow(
        async (open) => {
          const page = await open('/');
          await notice(page).filter({ hasText: PARTIAL }).waitFor();
          await page.getByTestId('sub-card').nth(cards - 1).waitFor();
          assert.equal(await page.getByTestId('sub-card').count(), cards);
          assert.equal(await page.getByTestId('server-count').textContent(), cards === 2 ? '5 серверов · 2 подписки' : '3 серверов · 1 подписка');
          await page.getByTestId('server-row').filter({ hasText: 'Нидерланды g1' }).click();
          assert.equal(await page.getByTestId('location-line').textContent(), 'Нидерланды g1');
          assert.equal(await item(page, 'vurdo.subs.backup'), text);
          // The page writes the sound list once it is at rest; until then the old text stands.
          await page.waitForFunction((old) => localStorage.getItem('vurdo.subs') !== old, text, { timeout: 60_000, polling: 250 });
          const kept = JSON.parse(await storedSubs(page));
          assert.ok(kept.every((s) => s !== null && typeof s === 'object' && typeof s.title === 'string'));
          assert.deepEqual(kept.at(-1), good);
          if (what.includes('title')) assert.equal(kept[0].title, 'Импортировано');
          // Read again, the list is sound: nothing more to say.
          await page.reload();
          await page.getByTestId('server-row').first().waitFor();
          assert.equal(await notice(page).count(), 0);
        },
        { storage: { 'vurdo.subs': text } },
      );
    });
  }

  test('settings of the wrong type take their defaults; a switch stored as "no" is a switch', async () => {
    for (const [settings, want, check] of [
      [{ accent: 5, autostart: 'no', fragment: 'yes', theme: 'light' }, { accent: '', autostart: true, fragment: false, theme: 'light' }, async (page) => {
        assert.equal(await page.locator('.app-frame').getAttribute('data-theme'), 'light');
        assert.equal(await page.getByRole('switch', { name: 'Автозапуск с системой' }).getAttribute('aria-checked'), 'true');
        assert.equal(await page.getByText('Режим фрагментации', { exact: true }).count(), 0);
        assert.deepEqual((await shellCalls(page)).filter((c) => c.cmd.startsWith('shell:autostart')).map((c) => c.cmd), ['shell:autostart.enable']);
      }],
      [{ accent: { colour: '#fff' }, transparency: 'off', sortOrder: 7 }, { accent: '', transparency: true, sortOrder: 'none' }, async (page) => {
        assert.equal(await page.locator('.app-frame').getAttribute('data-glass'), 'on');
        assert.equal(await page.getByRole('switch', { name: 'Прозрачность окна' }).getAttribute('aria-checked'), 'true');
      }],
    ]) {
      await withWindow(
        async (open) => {
          const page = await open('/?view=settings');
          await page.getByRole('heading', { name: 'Оформление' }).waitFor();
          const accent = await page.locator('.app-frame').evaluate((el) => getComputedStyle(el).getPropertyValue('--accent').trim());
          assert.equal(accent, '#e9eaef');
          await check(page);
          await waitStored(page, () => typeof JSON.parse(localStorage.getItem('vurdo.settings.v2')).accent === 'string');
          const saved = JSON.parse(await item(page, 'vurdo.settings.v2'));
          assert.deepEqual(Object.fromEntries(Object.keys(want).map((k) => [k, saved[k]])), want);
          assert.equal(await notice(page).count(), 0);
        },
        { storage: { 'vurdo.settings.v2': JSON.stringify(settings), 'vurdo.subs': JSON.stringify([good]) } },
      );
    }
  });
});

describe('unreadable values are kept, not thrown away', () => {
  const LOST = 'Сохранённый список подписок не прочитан; его копия сохранена в vurdo.subs.backup';
  const SETTINGS = 'Сохранённые настройки не прочитаны и сброшены; их копия сохранена в vurdo.settings.v2.backup';

  test('an unparsable list and settings go to their backup keys before anything replaces them, and the page says so once', async () => {
    const subs = '[{"id":"https://sub.example.test/1","title":"Моя","servers":[{"name":"A","outbound":{"kind":"vl';
    const settings = '{"theme":"light","accent":"#5b8cff",';
    await withWindow(
      async (open) => {
        let page = await open('/');
        await notice(page).filter({ hasText: LOST }).waitFor();
        await notice(page).filter({ hasText: SETTINGS }).waitFor();
        await page.getByTestId('onboarding').waitFor();
        assert.equal(await item(page, 'vurdo.subs.backup'), subs);
        assert.equal(await item(page, 'vurdo.settings.v2.backup'), settings);
        await waitStored(page, () => localStorage.getItem('vurdo.subs') === '[]');
        assert.equal(JSON.parse(await item(page, 'vurdo.settings.v2')).theme, 'dark');
        await notice(page).getByRole('button', { name: 'Скрыть' }).click();
        assert.equal(await notice(page).count(), 0);

        await page.close();
        page = await open('/');
        await page.getByTestId('onboarding').waitFor();
        await page.getByTestId('splash').waitFor({ state: 'detached' });
        assert.equal(await notice(page).count(), 0);
        assert.deepEqual([await item(page, 'vurdo.subs.backup'), await item(page, 'vurdo.settings.v2.backup')], [subs, settings]);
      },
      { storage: { 'vurdo.subs': subs, 'vurdo.settings.v2': settings } },
    );
  });

  test('a list that is not a list, a pointer to a record that is gone, and a value too large for a plain copy', async () => {
    const large = `[${JSON.stringify(stored('x', servers(1, 'x')))},`.padEnd(2_100_000, ' ');
    for (const [text, check] of [
      ['{"id":"a","servers":[]}', async (page) => assert.equal(await item(page, 'vurdo.subs.backup'), '{"id":"a","servers":[]}')],
      ['{"indexedDb":"vurdo.subs@gone","chars":12}', async (page) => assert.equal(await item(page, 'vurdo.subs.backup'), '{"indexedDb":"vurdo.subs@gone","chars":12}')],
      [large, async (page) => {
        const pointer = JSON.parse(await item(page, 'vurdo.subs.backup'));
        assert.equal(pointer.chars, large.length);
        assert.equal(await dbQuery(page, 'get', pointer.indexedDb), large);
      }],
    ]) {
      await withWindow(
        async (open) => {
          const page = await open('/');
          await notice(page).filter({ hasText: LOST }).waitFor({ timeout: 60_000 });
          await check(page);
          await waitStored(page, () => localStorage.getItem('vurdo.subs') === '[]');
        },
        { storage: { 'vurdo.subs': text } },
      );
    }
  });
});

describe('lists too large for local storage', () => {
  test('a list an older page kept as one record is read, and replaced by the index on the first write; a rename then writes the index alone', async () => {
    const list = [stored('small', servers(3, 's')), stored('big', servers(5000, 'b'))];
    await withWindow(async (open) => {
      let page = await open('/');
      await page.getByTestId('onboarding').waitFor();
      // What an older page left: the whole list as one text in one record, and a pointer to it.
      await page.evaluate((text) => new Promise((resolve, reject) => {
        const req = indexedDB.open('tesmir', 1);
        req.onupgradeneeded = () => req.result.createObjectStore('texts');
        req.onsuccess = () => {
          const tx = req.result.transaction('texts', 'readwrite');
          tx.objectStore('texts').put(text, 'vurdo.subs@old');
          tx.oncomplete = () => {
            localStorage.setItem('vurdo.subs', JSON.stringify({ indexedDb: 'vurdo.subs@old', chars: text.length }));
            resolve();
          };
          tx.onerror = () => reject(tx.error);
        };
      }), JSON.stringify(list));
      await page.close();

      page = await open('/');
      await page.getByTestId('sub-card').nth(1).waitFor();
      assert.equal(await page.getByTestId('server-count').textContent(), '5003 серверов · 2 подписки');
      await waitStored(page, INDEXED);
      const first = namedRecords(await storedSubs(page));
      // The older record goes once nothing names it.
      for (let i = 0; (await dbQuery(page, 'count', 'vurdo.subs@old')) !== 0; i++) {
        assert.ok(i < 100, 'the older record is still there');
        await page.waitForTimeout(100);
      }
      const card = page.getByTestId('sub-card').nth(1);
      await card.getByRole('button', { name: 'Действия' }).click();
      await page.getByRole('menuitem', { name: 'Изменить' }).click();
      await page.getByPlaceholder('Название подписки').fill('Большая');
      await page.getByRole('button', { name: 'Сохранить' }).click();
      // Stored in the task of the change: the index, naming the same records.
      assert.equal(JSON.parse(await storedSubs(page)).subscriptions[1].title, 'Большая');
      assert.deepEqual(namedRecords(await storedSubs(page)), first);
      await page.close();

      page = await open('/');
      await page.getByTestId('sub-card').nth(1).waitFor();
      assert.equal(await page.getByTestId('sub-card').nth(1).locator('.sub-title').textContent(), 'Большая');
      await assertScrollsThrough(page, lastName(5000, 'b'), 'after the migration');
    });
  });

  // Local storage that refuses the list beyond a size, as a full one would.
  const quota = (limit) => `(() => {
    const set = Storage.prototype.setItem;
    Storage.prototype.setItem = function (k, v) {
      if (k === 'vurdo.subs' && String(v).length > ${limit}) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      return set.call(this, k, v);
    };
  })()`;

  test('a list local storage refuses goes to IndexedDB; once small again it is plain JSON and the record is gone', async () => {
    const url = 'https://mid.example.test/sub';
    await withWindow(
      async (open) => {
        let page = await open('/');
        await page.getByTestId('server-row').first().waitFor();
        await importAddress(page, url, { dialog: true });
        await waitStored(page, INDEXED);
        await page.close();

        page = await open('/');
        await page.getByTestId('sub-card').nth(1).waitFor();
        assert.equal(await page.getByTestId('server-count').textContent(), '1003 серверов · 2 подписки');
        await assertScrollsThrough(page, lastName(1000, '0-'), 'a list from IndexedDB');
        const records = namedRecords(await storedSubs(page));
        assert.ok(records.length > 1, 'the long list is not in records of its own');
        const card = page.getByTestId('sub-card').nth(1);
        await card.getByRole('button', { name: 'Действия' }).click();
        await page.getByRole('menuitem', { name: 'Удалить' }).click();
        await card.getByRole('button', { name: 'Удалить', exact: true }).click();
        await waitStored(page, () => (localStorage.getItem('vurdo.subs') ?? '').startsWith('[{"id":"good"'));
        // The records go once the plain list is written.
        for (let i = 0; (await dbQuery(page, 'count')) !== 0; i++) {
          assert.ok(i < 100, 'the records of the large list are still there');
          await page.waitForTimeout(100);
        }
      },
      {
        storage: { 'vurdo.subs': JSON.stringify([stored('good', servers(3, 'g'))]) },
        shell: { bigSub: { [url]: 1000 } },
        init: quota(100_000),
      },
    );
  });

  test('a write that fails everywhere is shown as an error and leaves the stored list as it was', async () => {
    const text = JSON.stringify([stored('good', servers(3, 'g'))]);
    const url = 'https://big.example.test/sub';
    await withWindow(
      async (open) => {
        let page = await open('/');
        await page.getByTestId('server-row').first().waitFor();
        await importAddress(page, url, { dialog: true });
        await page.getByTestId('error-bar').filter({ hasText: 'Error: не удалось сохранить подписки: disk full' }).waitFor({ timeout: 60_000 });
        assert.equal(await page.getByTestId('sub-card').count(), 2);
        assert.equal(await storedSubs(page), text);
        await page.close();
        page = await open('/');
        await page.getByTestId('server-row').first().waitFor();
        assert.equal(await page.getByTestId('server-count').textContent(), '3 серверов · 1 подписка');
      },
      {
        storage: { 'vurdo.subs': text },
        shell: { bigSub: { [url]: 20_000 } },
        init: `IDBFactory.prototype.open = function () { throw new DOMException('disk full', 'QuotaExceededError'); }`,
      },
    );
  });
});

describe('the tray', () => {
  test('hears of a connect before the connect is sent', async () => {
    await withWindow(
      async (open) => {
        const page = await open('/');
        await page.getByTestId('server-row').first().waitFor();
        await page.getByRole('button', { name: 'Подключить' }).click();
        await page.waitForFunction(() => window.__shellCalls__.some((c) => c.cmd === 'connect'));
        const order = (await shellCalls(page))
          .filter((c) => c.cmd === 'connect' || c.cmd === 'update_tray')
          .map((c) => (c.cmd === 'connect' ? 'connect' : `tray ${c.args.state}`));
        assert.deepEqual(order, ['tray disconnected', 'tray connecting', 'connect']);
        await page.evaluate(() => window.__shellDouble__.releaseConnect());
        await page.getByTestId('status-chip').filter({ hasText: /Защищено/ }).waitFor();
        await page.waitForFunction(() => window.__shellCalls__.filter((c) => c.cmd === 'update_tray').length === 3);
        assert.deepEqual((await shellCalls(page, 'update_tray')).map((c) => c.args.state), ['disconnected', 'connecting', 'connected']);
      },
      { storage: { 'vurdo.subs': JSON.stringify([stored('good', servers(3, 'g'))]) }, shell: { holdConnect: true } },
    );
  });
});
