import { beforeEach, describe, expect, test } from 'vitest';
import { MemoryStorage, useStorage } from './fake-storage';
import {
  decodeProfileTitle, detectSubscriptionFormat, importSubscription, parseUpdateInterval, type ImportDeps,
} from '../src/api/subscription';
import { placeMenu } from '../src/components/DropdownSelect';
import { addApp, addRule, appIdFromName, appNameFromPath, avatarClass, INITIAL_APPS, monogram, pickablePrograms, removeRule } from '../src/lib/routing';

beforeEach(() => useStorage(new MemoryStorage()));

const b64 = (s: string) => Buffer.from(s, 'utf8').toString('base64');

describe('subscription headers and body', () => {
  test.each<[string | null, string | null]>([
    [null, null],
    ['', null],
    ['   ', ''],
    [b64('Мой VPN'), 'Мой VPN'],
    [` ${b64('Tesmir Premium')} `, 'Tesmir Premium'],
    ['Business', 'Business'],
    [b64('12345678'), b64('12345678')],
    ['abc=', 'abc='],
    ['Plain title', 'Plain title'],
  ])('decodeProfileTitle(%j) = %j', (h, want) => expect(decodeProfileTitle(h)).toBe(want));

  test.each([
    ['proxies:\n - a', 'clash'],
    ['# head\nproxies:\n', 'clash'],
    ['  {"outbounds":[]}', 'xray'],
    ['[{}]', 'xray'],
    ['vless://x', 'auto'],
    ['x proxies: y', 'auto'],
  ])('detectSubscriptionFormat(%j) = %j', (body, want) => expect(detectSubscriptionFormat(body)).toBe(want));

  test.each<[string | null, number | null]>([[null, null], ['0', null], ['abc', null], ['12h', 12], ['+24', 24], [' 6', 6]])(
    'parseUpdateInterval(%j) = %j',
    (h, want) => expect(parseUpdateInterval(h)).toBe(want),
  );
});

describe('importSubscription', () => {
  const server = { name: 'A', outbound: { kind: 'hysteria2' } };
  function deps(over: Partial<ImportDeps> = {}) {
    const seen: { downloads: string[]; parse: unknown[] } = { downloads: [], parse: [] };
    let t = 1000;
    const d: ImportDeps = {
      async download(url) {
        seen.downloads.push(url);
        return { body: ' vless://a \n', headers: [['PROFILE-TITLE', b64('Провайдер')], ['profile-update-interval', '0'], ['Profile-Web-Page-Url', 'https://p.test']] };
      },
      async parseSub(args) {
        seen.parse.push(args);
        return { servers: [server] as never, userinfo: null };
      },
      now: () => t++,
      ...over,
    };
    return { d, seen };
  }

  test('an address in any case is downloaded and its headers read', async () => {
    const { d, seen } = deps();
    const s = await importSubscription('  HTTP://sub.test/1 ', 'clipboard', d);
    expect(seen.downloads).toEqual(['HTTP://sub.test/1']);
    expect(seen.parse).toEqual([{ body: ' vless://a \n', userinfo: null, format: 'auto' }]);
    expect(s).toEqual({
      id: 'HTTP://sub.test/1', title: 'Провайдер', url: 'HTTP://sub.test/1', source: 'clipboard', userinfo: null,
      updateInterval: null, webPageUrl: 'https://p.test', servers: [server], updatedAt: 1000, collapsed: false,
    });
  });

  test('pasted text is parsed trimmed and gets a manual id each time', async () => {
    const { d, seen } = deps();
    const a = await importSubscription('  proxies:\n - x  ', 'manual', d);
    const b = await importSubscription('  proxies:\n - x  ', 'manual', d);
    expect(seen.downloads).toEqual([]);
    expect(seen.parse[0]).toEqual({ body: 'proxies:\n - x', userinfo: null, format: 'clash' });
    expect([a.id, b.id, a.title, a.url]).toEqual(['manual-1000', 'manual-1001', 'Импортировано', null]);
  });

  test('no servers fails with the page\'s own message', async () => {
    const { d } = deps({ parseSub: async () => ({ servers: [], userinfo: null }) });
    await expect(importSubscription('https://x.test', 'manual', d)).rejects.toThrow(new Error('в подписке нет серверов'));
  });

  test('a failing command rejects with its text unchanged', async () => {
    const { d } = deps({ parseSub: () => Promise.reject('invalid args') });
    await expect(importSubscription('vless://a', 'manual', d)).rejects.toBe('invalid args');
  });
});

describe('routing rules', () => {
  test('a path becomes a capitalised name without .exe and is added once', () => {
    expect(appNameFromPath('  C:\\Tools\\myapp.EXE ')).toBe('Myapp');
    expect(appNameFromPath('/opt/tool/run')).toBe('Run');
    expect(appIdFromName('Google Chrome')).toBe('google-chrome-13');
    expect(appIdFromName('Банк')).toBe('--4');
    const once = addApp(INITIAL_APPS, 'Myapp', 'C:\\Tools\\myapp.EXE');
    expect(once.at(-1)).toEqual({ id: 'myapp-5', name: 'Myapp', path: 'C:\\Tools\\myapp.EXE', mode: 'vpn' });
    expect(addApp(once, 'Myapp', 'C:\\Tools\\myapp.EXE')).toEqual(once);
  });
  test('the picker hides listed programs regardless of case and searches by name', () => {
    expect(pickablePrograms(new Set(['zoom', 'vlc']), '').length).toBe(10);
    expect(pickablePrograms(new Set(), 'BROW').map((p) => p.name)).toEqual(['Yandex Browser']);
  });
  test('rule lists take trimmed new entries only', () => {
    expect(addRule(['a'], '  b ')).toEqual(['a', 'b']);
    expect(addRule(['a'], 'a')).toEqual(['a']);
    expect(addRule(['a'], '   ')).toEqual(['a']);
    expect(removeRule(['a', 'b', 'a'], 'a')).toEqual(['b']);
  });
  test.each([['Google Chrome', 'G'], ['  --', '?'], ['банк', 'Б'], ['9gag', '9']])('monogram(%j) = %j', (n, m) =>
    expect(monogram(n)).toBe(m),
  );
  test('avatar colours come from the name hash', () => {
    expect(avatarClass('a')).toBe(['av--gold', 'av--blue', 'av--violet', 'av--sage', 'av--red', 'av--cyan'][97 % 6]);
  });
});

describe('drop-down placement', () => {
  const vp = { width: 1120, height: 740 };
  const at = (bottom: number, right: number, width: number) => ({ top: bottom - 32, bottom, right, width });
  test.each([
    [at(100, 900, 150), 170, 0, { top: 106, left: 730, width: 170, up: false }],
    [at(100, 900, 220), 170, 0, { top: 106, left: 680, width: 220, up: false }],
    [at(100, 100, 150), 170, 0, { top: 106, left: 8, width: 170, up: false }],
    [at(100, 1200, 150), 170, 0, { top: 106, left: 942, width: 170, up: false }],
    [at(739, 900, 150), 170, 0, { top: 732, left: 730, width: 170, up: false }],
    // A list that fits below stays below, even close to the bottom.
    [at(560, 900, 150), 170, 140, { top: 566, left: 730, width: 170, up: false }],
    // No room below: it opens above the button.
    [at(700, 900, 150), 170, 140, { top: 522, left: 730, width: 170, up: true }],
    // Taller than the room above too: it keeps 8 px from the top.
    [at(700, 900, 150), 170, 900, { top: 8, left: 730, width: 170, up: true }],
    // Less room above than below: it stays below.
    [at(200, 900, 150), 170, 600, { top: 206, left: 730, width: 170, up: false }],
  ])('placeMenu %#', (button, min, height, want) => expect(placeMenu(button, min, vp, height)).toEqual(want));
});
