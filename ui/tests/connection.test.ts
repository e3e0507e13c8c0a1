import { describe, expect, test } from 'vitest';
import {
  activeSubscription, findSelectedProfile, firstSelection, formatUptime, graphArea, graphLine, graphPoint, locationLine,
  mergeRefreshed, notificationFor, placeSubscription, sameStatus, stepSpeed, stepStates, trayLabel,
} from '../src/lib/connection';
import { editResult, indexServers, matchServers, serverCount, serverMatcher, sortServers, subscriptionMonogram, usageFill } from '../src/lib/servers';
import { shownServer, stateFromTrayCode } from '../src/lib/tray';
import type { Profile, Subscription } from '../src/api/types';
import type { PingEntry } from '../src/lib/ping';

const p = (name: string): Profile => ({
  name,
  outbound: { kind: 'hysteria2', server: 'h', port: 1, password: '', sni: null, insecure: false, obfs_password: null },
});
const sub = (id: string, names: string[], over: Partial<Subscription> = {}): Subscription => ({
  id, title: id, url: null, source: 'manual', userinfo: null, updateInterval: null, webPageUrl: null,
  servers: names.map(p), updatedAt: 0, collapsed: false, ...over,
});

describe('connection labels', () => {
  test.each([
    ['connected', '🇩🇪 Берлин', 'Tesmir — подключено · Берлин'],
    ['connected', '🇩🇪', 'Tesmir — подключено'],
    ['connected', null, 'Tesmir — подключено'],
    ['connecting', 'x', 'Tesmir — подключение…'],
    ['error', 'x', 'Tesmir — ошибка'],
    ['disconnected', 'x', 'Tesmir — отключено'],
    ['something-new', null, 'Tesmir — отключено'],
  ])('tray label for %s / %s', (state, name, label) => {
    expect(trayLabel(state, name)).toBe(label);
  });

  test('a poll that says the same keeps the shown status; any member that differs is news', () => {
    const live = { state: 'connected' as const, engine: 'sing-box', profile_name: 'A', pid: 7, message: null };
    expect(sameStatus(live, { ...live })).toBe(true);
    expect(sameStatus(live, { ...live, pid: 8 })).toBe(false);
    expect(sameStatus(live, { ...live, message: undefined })).toBe(false);
    expect(sameStatus({ state: 'disconnected' }, { state: 'disconnected', message: null })).toBe(false);
  });

  test('location line by state', () => {
    const sel = p('🇫🇮 Хельсинки');
    expect(locationLine({ state: 'connected', profile_name: '⚡ Авто' }, sel)).toBe('Авто');
    expect(locationLine({ state: 'connected', profile_name: '🛡️' }, sel)).toBe('—');
    expect(locationLine({ state: 'connected' }, sel)).toBe('—');
    expect(locationLine({ state: 'connecting' }, sel)).toBe('устанавливаем туннель…');
    expect(locationLine({ state: 'error', message: 'boom' }, sel)).toBe('boom');
    expect(locationLine({ state: 'error', message: null }, sel)).toBe('не удалось подключиться');
    expect(locationLine({ state: 'disconnected' }, sel)).toBe('Хельсинки');
    expect(locationLine({ state: 'disconnected' }, null)).toBe('Выберите сервер');
  });

  test.each([
    [0, '00:00'], [7, '00:07'], [59, '00:59'], [61, '01:01'], [3599, '59:59'], [3600, '1:00:00'], [36_061, '10:01:01'],
  ])('formatUptime(%i) = %s', (s, text) => {
    expect(formatUptime(s)).toBe(text);
  });

  test('notifications only for connected with a server and errors with a message', () => {
    expect(notificationFor({ state: 'connected' }, p('🇩🇪 Берлин'))).toBe('Подключено к Берлин');
    expect(notificationFor({ state: 'connected' }, null)).toBeNull();
    expect(notificationFor({ state: 'error', message: 'x' }, null)).toBe('Ошибка: x');
    expect(notificationFor({ state: 'error' }, p('a'))).toBeNull();
    expect(notificationFor({ state: 'connecting' }, p('a'))).toBeNull();
  });
});

describe('picks', () => {
  const subs = [sub('empty', []), sub('a', ['a1', 'a2', 'a1']), sub('b', ['b1'])];

  test('selected profile is the first of that name in that subscription', () => {
    expect(findSelectedProfile(subs, { subId: 'a', name: 'a1' })).toBe(subs[1].servers[0]);
    expect(findSelectedProfile(subs, { subId: 'b', name: 'a1' })).toBeNull();
    expect(findSelectedProfile(subs, { subId: 'gone', name: 'a1' })).toBeNull();
    expect(findSelectedProfile(subs, null)).toBeNull();
  });

  test('active subscription falls back to the first with servers, then the first', () => {
    expect(activeSubscription(subs, 'b')?.id).toBe('b');
    expect(activeSubscription(subs, 'missing')?.id).toBe('a');
    expect(activeSubscription([sub('x', []), sub('y', [])], null)?.id).toBe('x');
    expect(activeSubscription([], null)).toBeNull();
    expect(firstSelection(subs)).toEqual({ subId: 'a', name: 'a1' });
    expect(firstSelection([sub('x', [])])).toBeNull();
  });

  test('an import replaces the same id and goes to the end', () => {
    const fresh = sub('a', ['new']);
    expect(placeSubscription(subs, fresh).map((s) => s.id)).toEqual(['empty', 'b', 'a']);
    expect(placeSubscription(subs, fresh).at(-1)).toBe(fresh);
  });

  test('refresh keeps branding always and the title only for a single refresh', () => {
    const old = sub('u', ['x'], { title: 'Моё имя', url: 'https://u', branding: { logoText: 'AB' } });
    const fresh = sub('u', ['y', 'z'], { title: 'Провайдер', url: 'https://u' });
    expect(mergeRefreshed(old, fresh, true)).toMatchObject({ title: 'Моё имя', branding: { logoText: 'AB' }, servers: fresh.servers });
    expect(mergeRefreshed(old, fresh, false)).toMatchObject({ title: 'Провайдер', branding: { logoText: 'AB' } });
    const plain = mergeRefreshed(sub('u', []), { ...fresh, branding: { logoText: 'ZZ' } }, false);
    expect('branding' in plain).toBe(false);
  });
});

describe('speed graph', () => {
  test('the walk stays in its bounds', () => {
    expect(stepSpeed(132, 46, () => 0.999)).toEqual([132, 46]);
    expect(stepSpeed(10, 3, () => 0)).toEqual([10, 3]);
    const [d, u] = stepSpeed(52, 8, () => 0.5);
    expect(d).toBeCloseTo(52.6);
    expect(u).toBeCloseTo(8.24);
  });

  test('geometry: x spreads 48 samples over 320, y maps 0..140 to 86..4', () => {
    expect(graphPoint(0, 0)).toEqual([0, 86]);
    expect(graphPoint(47, 140)).toEqual([320, 4]);
    expect(graphPoint(47, 500)).toEqual([320, 4]);
    expect(graphLine([0, 140, 0])).toBe('M0,86 Q0,86 3.4,45 Q6.81,4 10.21,45');
    expect(graphArea([0, 140])).toBe('M0,86 Q0,86 3.4,45 L3.4,90 L0,90 Z');
  });

  test('steps follow the state and the clock index', () => {
    expect(stepStates('connected', 0)).toEqual(['done', 'done', 'done', 'done']);
    expect(stepStates('connecting', 2)).toEqual(['done', 'done', 'active', 'idle']);
    expect(stepStates('error', 3)).toEqual(['idle', 'idle', 'idle', 'idle']);
  });
});

describe('server list rules', () => {
  const servers = indexServers(['🇩🇪 Берлин', 'ёлка', 'Яблоко', 'Амстердам', 'ель'].map(p));

  test('search uses the cleaned, lower-cased name and the trimmed query', () => {
    expect(matchServers(servers, '  БЕР ').map((s) => s.clean)).toEqual(['Берлин']);
    expect(matchServers(servers, '🇩🇪')).toEqual([]);
    expect(matchServers(servers, '   ')).toBe(servers);
  });

  test('the remembering matcher answers as matchServers at every key, typed on, taken back or new', () => {
    const many = indexServers(Array.from({ length: 300 }, (_, i) => p(`${['Берлин', 'Бертран', 'Осло'][i % 3]} ${i}`)));
    const match = serverMatcher(many);
    const typed = ['б', 'бе', 'бер', 'берл', 'бер', 'бе', ' БЕРТ', 'берт 1', 'берт 10', '', 'ос', 'ло 2', 'р', 'рл', 'ерли', '1', '12', '1', '', '9'];
    for (const q of typed) expect(match(q), q).toEqual(matchServers(many, q));
    // Asked again, the same array: the rows drawn from it need not be worked out anew.
    expect(match('ерли')).toBe(match('ерли'));
    expect(match('  ')).toBe(many);
    // Long past queries are forgotten, not answered wrongly.
    for (let i = 0; i < 12; i++) match(`${i} `);
    expect(match('бер')).toEqual(matchServers(many, 'бер'));
  });

  test('sort by name uses Russian collation; by ping puts unmeasured last in list order', () => {
    expect(sortServers(servers, 'name', 's', () => undefined).map((s) => s.clean)).toEqual(['Амстердам', 'Берлин', 'ёлка', 'ель', 'Яблоко']);
    const table: Record<string, PingEntry> = { 's::ель': { state: 'done' as const, ms: 40 }, 's::Яблоко': { state: 'done' as const, ms: 40 }, 's::ёлка': { state: 'measuring' as const, ms: null } };
    const pings = (subId: string, name: string) => table[`${subId}::${name}`];
    expect(sortServers(servers, 'ping', 's', pings).map((s) => s.clean)).toEqual(['Яблоко', 'ель', 'Берлин', 'ёлка', 'Амстердам']);
    expect(sortServers(servers, 'none', 's', pings)).toBe(servers);
  });

  test.each([
    ['Tesmir', { logoText: '  ts premium' }, 'TS'],
    ['tesmir', {}, 'T'],
    ['  ёж', undefined, 'Ё'],
    ['   ', { logoText: '  ' }, 'T'],
  ])('monogram of %j with %j', (title, branding, mono) => {
    expect(subscriptionMonogram(title, branding)).toBe(mono);
  });

  test('usage fill, counts and the edit result', () => {
    expect(usageFill({ used: 50, total: 200, expire: null })).toBe(25);
    expect(usageFill({ used: 500, total: 200, expire: null })).toBe(100);
    expect(usageFill({ used: 5, total: null, expire: null })).toBe(100);
    expect(usageFill({ used: 5, total: 0, expire: null })).toBe(100);
    expect(serverCount([sub('a', ['1', '2'])])).toBe('2 серверов · 1 подписка');
    expect(serverCount([sub('a', ['1']), sub('b', [])])).toBe('1 серверов · 2 подписки');
    expect(editResult('Старое', '  Новое ', '24')).toEqual({ title: 'Новое', updateInterval: 24 });
    expect(editResult('Старое', '   ', '0')).toEqual({ title: 'Старое', updateInterval: null });
  });
});

describe('tray popup view', () => {
  test.each([[0, 'disconnected'], [1, 'connecting'], [2, 'connected'], [3, 'error'], [7, 'disconnected'], ['2', 'disconnected']])(
    'tray code %j is %s',
    (code, state) => {
      expect(stateFromTrayCode(code)).toBe(state);
    },
  );

  test('shown server: the live name, else the remembered one, with flag or code', () => {
    expect(shownServer('connected', '🇩🇪 Берлин', 'Other')).toEqual({ text: 'Берлин', flag: 'flags/de.svg', code: '··' });
    expect(shownServer('connected', null, 'Amsterdam 2')).toEqual({ text: 'Amsterdam 2', flag: 'flags/nl.svg', code: 'NL' });
    expect(shownServer('disconnected', '🇩🇪 Берлин', 'Сервер')).toEqual({ text: 'Сервер', flag: null, code: '··' });
    expect(shownServer('disconnected', null, null)).toEqual({ text: 'Выберите сервер', flag: null, code: '··' });
  });
});
