import { beforeEach, describe, expect, test, vi } from 'vitest';
import { MemoryStorage, useStorage } from './fake-storage';
import {
  FALLBACK_DEVICE_ID, getDeviceId, loadSelection, loadSubscriptions, makeDeviceId, rememberedServerName,
} from '../src/api/storage';
import { loadSettings, DEFAULT_SETTINGS, accentVariables, resolveAccent, themeAttribute } from '../src/lib/settings';

let store: MemoryStorage;
beforeEach(() => {
  store = new MemoryStorage();
  useStorage(store);
});

const sub = (id: string, names: string[]) => ({ id, servers: names.map((name) => ({ name })) });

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
    const subs = loadSubscriptions();
    expect(subs.length).toBe(2);
  });
  test('a stored list is taken as it is', () => {
    store.setItem('vurdo.subs', JSON.stringify([sub('a', ['x'])]));
    expect(loadSubscriptions()).toEqual([sub('a', ['x'])]);
  });
  test('a broken selection counts as none', () => {
    store.setItem('vurdo.selected', 'nope');
    expect(loadSelection()).toBeNull();
    store.setItem('vurdo.selected', '{"subId":"a","name":"x"}');
    expect(loadSelection()).toEqual({ subId: 'a', name: 'x' });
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
  ])('%s', (_, entries, want) => {
    for (const [k, v] of Object.entries(entries)) store.setItem(k, v);
    expect(rememberedServerName()).toBe(want);
  });
});

describe('settings', () => {
  test('stored keys lie over the defaults and unknown keys stay', () => {
    store.setItem('vurdo.settings.v2', JSON.stringify({ theme: 'light', future: 1 }));
    const s = loadSettings() as unknown as Record<string, unknown>;
    expect(s).toEqual({ ...DEFAULT_SETTINGS, theme: 'light', future: 1 });
    expect(Object.keys(s).slice(0, 3)).toEqual(['theme', 'connectionStyle', 'accent']);
  });
  test.each(['not json', '[1,2]', 'null', '"text"'])('%j gives all defaults', (raw) => {
    store.setItem('vurdo.settings.v2', raw);
    expect(loadSettings()).toEqual(DEFAULT_SETTINGS);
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
