import { describe, expect, test } from 'vitest';
import { formatBytes, formatExpiry, usageText } from '../src/lib/figures';
import { latencyQuality, pingAllServers, pingBase, pingServer, simulatedPing, type PingTable } from '../src/lib/ping';
import type { Subscription } from '../src/api/types';

const GIB = 1024 ** 3;

describe('figures', () => {
  test.each([
    [0, '0 Б'], [1023, '1023 Б'], [1024, '1 КБ'], [1536, '2 КБ'], [1024 ** 2, '1.0 МБ'], [GIB * 41.7, '41.70 ГБ'],
  ])('formatBytes(%d) = %j', (n, want) => expect(formatBytes(n)).toBe(want));

  test('usage text uses a decimal comma and ∞ without a total', () => {
    expect(usageText({ used: GIB * 41.7, total: GIB * 100, expire: null })).toBe('41,70 ГБ / 100,00 ГБ');
    expect(usageText({ used: 5 * 1024 ** 2, total: null, expire: null })).toBe('5,0 МБ / ∞');
  });

  const now = new Date(2025, 0, 10, 12, 0, 0).getTime();
  const at = (days: number) => Math.floor((now + days * 86_400_000) / 1000);
  test.each([
    [6, { label: 'до 16.01.25 · 6 дн.', warn: false }],
    [3, { label: 'до 13.01.25 · 3 дн.', warn: true }],
    [0, { label: 'до 10.01.25 · сегодня', warn: true }],
    [-2, { label: 'подписка истекла', warn: true }],
  ])('formatExpiry %d days ahead', (days, want) => expect(formatExpiry(at(days), now)).toEqual(want));
  test('no expiry gives no label', () => expect(formatExpiry(null, now)).toBeNull());
});

describe('simulated latency', () => {
  test('a name stays in its band; the method only shifts it', () => {
    const name = '🇩🇪 Frankfurt';
    expect(simulatedPing(name, 'tcp', () => 0)).toBe(pingBase(name, 'tcp') - 6);
    expect(simulatedPing(name, 'tcp', () => 0.999)).toBe(pingBase(name, 'tcp') + 6);
    expect(pingBase(name, 'url') - pingBase(name, 'tcp')).toBe(34);
    expect(pingBase(name, 'icmp') - pingBase(name, 'tcp')).toBe(-9);
    expect(pingBase(name, 'other')).toBe(pingBase(name, 'tcp'));
  });

  test('the hash wraps at 2^32 like the page always computed it', () => {
    // h = 31*h + c modulo 2^32 over code points, first UTF-16 unit each
    let h = 0;
    for (const ch of 'a very long server name that overflows 😀') h = (h * 31 + ch.charCodeAt(0)) % 2 ** 32;
    expect(pingBase('a very long server name that overflows 😀', 'tcp')).toBe(26 + (h % 128));
  });

  test('the floor is 8 ms', () => {
    const low = ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k'].find((n) => pingBase(n, 'icmp') < 20) ?? 'x';
    expect(simulatedPing(low, 'icmp', () => 0)).toBeGreaterThanOrEqual(8);
  });

  test.each([[null, null], [79, 'good'], [80, 'mid'], [139, 'mid'], [140, 'bad']])('quality of %j', (ms, q) =>
    expect(latencyQuality(ms)).toBe(q),
  );

  function harness() {
    let table: PingTable = {};
    const timers: { run: () => void; ms: number }[] = [];
    const flags: boolean[] = [];
    const ctx = {
      update: (f: (t: PingTable) => PingTable) => void (table = f(table)),
      method: () => 'tcp',
      setMeasuringAll: (on: boolean) => void flags.push(on),
      random: () => 0.5,
      schedule: (run: () => void, ms: number) => void timers.push({ run, ms }),
    };
    return { ctx, timers, flags, table: () => table };
  }

  const sub = (id: string, names: string[]) => ({ id, servers: names.map((name) => ({ name })) }) as unknown as Subscription;

  test('measuring all staggers the figures and clears the flag after the last', () => {
    const h = harness();
    pingAllServers(h.ctx, [sub('s1', ['A', 'B']), sub('s2', ['C'])]);
    expect(h.flags).toEqual([true]);
    expect(Object.values(h.table()).every((e) => e.state === 'measuring')).toBe(true);
    expect(h.timers.map((t) => t.ms)).toEqual([300, 410, 520]);
    h.timers[2].run();
    h.timers[0].run();
    expect(h.flags).toEqual([true]);
    h.timers[1].run();
    expect(h.flags).toEqual([true, false]);
    expect(h.table()['s2::C']).toEqual({ state: 'done', ms: pingBase('C', 'tcp') });
  });

  test('measuring all with no servers does nothing; one server is measured alone', () => {
    const h = harness();
    pingAllServers(h.ctx, [sub('s1', [])]);
    expect([h.flags, h.timers.length]).toEqual([[], 0]);
    pingServer(h.ctx, 's1', 'A');
    expect(h.table()).toEqual({ 's1::A': { state: 'measuring', ms: null } });
    expect(h.timers[0].ms).toBe(600);
    h.timers[0].run();
    expect(h.table()['s1::A'].state).toBe('done');
  });
});
