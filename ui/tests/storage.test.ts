import { beforeEach, describe, expect, test, vi } from 'vitest';
import { MemoryStorage, useStorage } from './fake-storage';
import { FALLBACK_DEVICE_ID, getDeviceId, loadSelection, makeDeviceId } from '../src/api/storage';
import { loadSubscriptions, rememberedServerName } from '../src/api/stored-list';
import { loadSettings, mergeSettings, DEFAULT_SETTINGS, accentVariables, resolveAccent, themeAttribute } from '../src/lib/settings';
import { cleanSubscriptionList } from '../src/api/stored-shapes';

let store: MemoryStorage;
beforeEach(() => {
  store = new MemoryStorage();
  useStorage(store);
});

const outbound = { kind: 'vless', server: 'a.test', port: 443 };
const sub = (id: string, names: string[]) => ({ id, title: id, servers: names.map((name) => ({ name, outbound })) });
const loaded = () => {
  const load = loadSubscriptions();
  if (load instanceof Promise) throw new Error('a plain list loads at once');
  return load;
};

describe('device id', () => {
  test('is made once, stored and reused', () => {
    const id = getDeviceId();
    expect(id).toMatch(/^[0-9a-f]{24}$/);
    expect(store.getItem('vurdo.hwid')).toBe(id);
    expect(getDeviceId()).toBe(id);
  });
  test('without a random UUID it falls back to time and a random fraction', () => {
    vi.stubGlobal('crypto', {});
    try {
      expect(makeDeviceId()).toMatch(/^[0-9a-f]{1,24}$/);
    } finally {
      vi.unstubAllGlobals();
    }
  });
  test('with storage unavailable it is the fixed id every time', () => {
    useStorage('throwing');
    expect([getDeviceId(), getDeviceId()]).toEqual([FALLBACK_DEVICE_ID, FALLBACK_DEVICE_ID]);
  });
});

describe('stored subscriptions and selection', () => {
  test.each([
    ['missing', null],
    ['broken', '{oops'],
    ['empty', '[]'],
    ['not an array', '{"id":1}'],
  ])('a %s list gives the preview samples', (_, raw) => {
    if (raw != null) store.setItem('vurdo.subs', raw);
    const { subs, unreadable } = loaded();
    expect(subs.length).toBe(2);
    // What could not be read is handed on for its backup; a missing or empty list is not.
    expect(unreadable).toBe(raw === '{oops' || raw === '{"id":1}' ? raw : null);
  });
  test('a stored list is taken as it is', () => {
    store.setItem('vurdo.subs', JSON.stringify([sub('a', ['x'])]));
    expect(loaded()).toEqual({ subs: [sub('a', ['x'])], unreadable: null, lost: false });
  });
  test('a broken selection counts as none', () => {
    store.setItem('vurdo.selected', 'nope');
    expect(loadSelection()).toBeNull();
    store.setItem('vurdo.selected', '{"subId":"a","name":"x"}');
    expect(loadSelection()).toEqual({ subId: 'a', name: 'x' });
  });
});

describe('stored list shapes', () => {
  const good = sub('good', ['A', 'B']);
  test.each<[string, unknown]>([
    ['null', null],
    ['a number', 1],
    ['a text', 'x'],
    ['a list', [good]],
    ['no id', { ...good, id: undefined }],
    ['an id that is not text', { ...good, id: 7 }],
    ['no servers', { ...good, servers: undefined }],
    ['servers that are not a list', { ...good, servers: { 0: good.servers[0] } }],
  ])('an element that is %s is dropped, the sound one beside it kept', (_, bad) => {
    expect(cleanSubscriptionList([bad, good])).toEqual({ subs: [good], lossy: true });
  });
  test('broken servers are dropped from their subscription, broken members take defaults', () => {
    const stored = {
      ...good,
      title: 42,
      source: null,
      userinfo: 'lots',
      updateInterval: '12',
      servers: [good.servers[0], { name: 5, outbound }, null, { name: 'no outbound' }, good.servers[1]],
      branding: { logoText: 3, description: { a: 1 }, accent: '#fff', links: 'x', banner: { text: [1], buttonText: 'Go' }, extra: 1 },
    };
    const { subs, lossy } = cleanSubscriptionList([stored])!;
    expect(lossy).toBe(true);
    expect(subs).toEqual([{
      ...good, title: 'Импортировано', source: 'manual', userinfo: null, updateInterval: null,
      branding: { accent: '#fff', banner: { buttonText: 'Go' }, extra: 1 },
    }]);
    expect(Object.keys(subs[0])).toEqual(Object.keys(stored));
  });
  test('a sound list comes back as the very same objects', () => {
    const list = [good, { ...sub('b', ['C']), userinfo: { used: 1, total: null, expire: null }, branding: { links: [{ label: 'l', url: 'u', icon: 'bot' }] } }];
    const cleaned = cleanSubscriptionList(list)!;
    expect(cleaned.lossy).toBe(false);
    cleaned.subs.forEach((s, i) => expect(s).toBe(list[i]));
  });
});

describe('rememberedServerName', () => {
  const subs = JSON.stringify([sub('empty', []), sub('s1', ['First', 'Second']), sub('s2', ['Other'])]);
  test.each<[string, Record<string, string>, string | null]>([
    ['no list', {}, null],
    ['empty list', { 'vurdo.subs': '[]' }, null],
    ['broken list', { 'vurdo.subs': '[' }, null],
    ['stored selection', { 'vurdo.subs': subs, 'vurdo.selected': '{"subId":"x","name":"Chosen"}' }, 'Chosen'],
    ['active subscription', { 'vurdo.subs': subs, 'vurdo.activeSub': 's2' }, 'Other'],
    ['first with servers', { 'vurdo.subs': subs, 'vurdo.activeSub': 'gone' }, 'First'],
    ['selection with empty name', { 'vurdo.subs': subs, 'vurdo.selected': '{"name":""}' }, 'First'],
    ['broken selection', { 'vurdo.subs': subs, 'vurdo.selected': '{' }, null],
  ])('%s', async (_, entries, want) => {
    for (const [k, v] of Object.entries(entries)) store.setItem(k, v);
    expect(await rememberedServerName()).toBe(want);
  });
});

describe('settings', () => {
  test('stored keys lie over the defaults and unknown keys stay', () => {
    store.setItem('vurdo.settings.v2', JSON.stringify({ theme: 'light', future: 1 }));
    const s = loadSettings().settings as unknown as Record<string, unknown>;
    expect(s).toEqual({ ...DEFAULT_SETTINGS, theme: 'light', future: 1 });
    expect(Object.keys(s).slice(0, 3)).toEqual(['theme', 'connectionStyle', 'accent']);
  });
  test.each(['not json', '[1,2]', 'null', '"text"'])('%j gives all defaults and is handed on for its backup', (raw) => {
    store.setItem('vurdo.settings.v2', raw);
    expect(loadSettings()).toEqual({ settings: DEFAULT_SETTINGS, unreadable: raw });
  });
  test('a stored value of the wrong type takes its default; the others stay', () => {
    const s = mergeSettings({ autostart: 'no', accent: 5, theme: { x: 1 }, transparency: false, sortOrder: 'name', future: 'kept' });
    expect(s).toEqual({ ...DEFAULT_SETTINGS, transparency: false, sortOrder: 'name', future: 'kept' });
  });

  test.each([
    ['#e9eaef', { '--accent-rgb': '233, 234, 239', '--accent-ink': '#0a0b0d' }],
    ['#5b8cff', { '--accent-rgb': '91, 140, 255', '--accent-ink': '#ffffff' }],
    ['#fa0', { '--accent-rgb': '255, 170, 0', '--accent-ink': '#0a0b0d' }],
  ])('accentVariables(%j)', (colour, want) => expect(accentVariables(colour)).toMatchObject({ '--accent': colour, ...want }));
  test('the accent gradient runs from the lightened colour to the darkened one', () => {
    expect(accentVariables('#5b8cff')['--accent-grad']).toBe(
      'linear-gradient(135deg, rgb(143, 177, 255) 0%, #5b8cff 55%, rgb(67, 104, 189) 100%)',
    );
  });
  test.each<[string | null, string, string]>([
    ['5b8cff', '#f0786a', '#5b8cff'], ['#5b8cff', '', '#5b8cff'], [null, '#f0786a', '#f0786a'], [null, '', '#e9eaef'], ['', '', '#e9eaef'],
  ])('resolveAccent(%j, %j) = %j', (sw, setting, want) => expect(resolveAccent(sw, setting)).toBe(want));
  test.each<[string | null, string, boolean, string]>([
    ['light', 'dark', true, 'light'], ['bogus', 'light', true, 'light'], [null, 'auto', true, 'dark'], [null, 'auto', false, 'light'], [null, 'dark', false, 'dark'],
  ])('themeAttribute(%j, %j, %j) = %j', (sw, setting, dark, want) => expect(themeAttribute(sw, setting, dark)).toBe(want));
});
