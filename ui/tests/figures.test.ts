import { describe, expect, test } from 'vitest';
import { formatBytes, formatExpiry, usageText } from '../src/lib/figures';
import { LatencyMeter, PingStore, latencyQuality, pingBase, simulatedPing } from '../src/lib/ping';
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
  const HOUR = 3_600_000;
  const inMs = (ms: number) => (now + ms) / 1000;
  test.each([
    ['-1 h', -HOUR, { label: 'подписка истекла', warn: true }],
    ['-1 s', -1000, { label: 'подписка истекла', warn: true }],
    ['+1 s', 1000, { label: 'до 10.01.25 · 1 дн.', warn: true }],
    ['+23 h', 23 * HOUR, { label: 'до 11.01.25 · 1 дн.', warn: true }],
    ['+25 h', 25 * HOUR, { label: 'до 11.01.25 · 2 дн.', warn: true }],
  ])('formatExpiry %s from now', (_, ms, want) => expect(formatExpiry(inMs(ms), now)).toEqual(want));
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

  /** A meter on a clock the test moves, with frames the test runs. */
  function harness() {
    let now = 0;
    let shown = true;
    let seq = 0;
    const timers = new Map<number, { at: number; run: () => void }>();
    const frames: (() => void)[] = [];
    const store = new PingStore((run) => void frames.push(run));
    const meter = new LatencyMeter(store, {
      method: () => 'tcp',
      random: () => 0.5,
      now: () => now,
      setTimer: (run, ms) => (timers.set(++seq, { at: now + ms, run }), seq),
      clearTimer: (id) => void timers.delete(id as number),
      shown: () => shown,
    });
    const advance = (to: number) => {
      for (;;) {
        const next = [...timers].sort((a, b) => a[1].at - b[1].at)[0];
        if (!next || next[1].at > to) break;
        timers.delete(next[0]);
        now = next[1].at;
        next[1].run();
      }
      now = to;
    };
    const frame = () => frames.splice(0).forEach((f) => f());
    const states = (...keys: string[]) => keys.map((k) => store.get(...(k.split('::') as [string, string]))?.state);
    const show = (on: boolean) => void (shown = on);
    return { store, meter, advance, frame, states, timers, show };
  }

  const sub = (id: string, names: string[]) => ({ id, servers: names.map((name) => ({ name })) }) as unknown as Subscription;

  test('measuring all staggers the figures 110 ms apart and clears the flag after the last', () => {
    const h = harness();
    h.meter.pingAllServers([sub('s1', ['A', 'B']), sub('s2', ['C'])]);
    expect(h.store.isMeasuringAll()).toBe(true);
    expect(h.states('s1::A', 's1::B', 's2::C')).toEqual(['measuring', 'measuring', 'measuring']);
    h.advance(299);
    expect(h.states('s1::A', 's1::B', 's2::C')).toEqual(['measuring', 'measuring', 'measuring']);
    h.advance(300);
    expect(h.states('s1::A', 's1::B', 's2::C')).toEqual(['done', 'measuring', 'measuring']);
    h.advance(410);
    expect(h.states('s1::A', 's1::B', 's2::C')).toEqual(['done', 'done', 'measuring']);
    expect(h.store.isMeasuringAll()).toBe(true);
    h.advance(520);
    expect(h.store.isMeasuringAll()).toBe(false);
    expect(h.store.get('s2', 'C')).toEqual({ state: 'done', ms: pingBase('C', 'tcp') });
    // One timer at a time, however many servers wait.
    expect(h.timers.size).toBe(0);
  });

  test('a second ripple replaces a running one; a server it no longer lists is finished at once', () => {
    const h = harness();
    h.meter.pingAllServers([sub('s1', ['A', 'B', 'C'])]);
    h.advance(300);
    h.meter.pingAllServers([sub('s1', ['A', 'B'])]);
    expect(h.timers.size).toBe(1);
    expect(h.states('s1::A', 's1::B', 's1::C')).toEqual(['measuring', 'measuring', 'done']);
    h.advance(300 + 299);
    expect(h.states('s1::A', 's1::B')).toEqual(['measuring', 'measuring']);
    h.advance(300 + 410);
    expect(h.states('s1::A', 's1::B')).toEqual(['done', 'done']);
    expect(h.store.isMeasuringAll()).toBe(false);
  });

  test('measuring all with no servers does nothing; one server is measured alone, also during a ripple', () => {
    const h = harness();
    h.meter.pingAllServers([sub('s1', [])]);
    expect([h.store.isMeasuringAll(), h.timers.size]).toEqual([false, 0]);
    h.meter.pingServer('s1', 'A');
    expect(h.store.get('s1', 'A')).toEqual({ state: 'measuring', ms: null });
    h.advance(599);
    expect(h.states('s1::A')).toEqual(['measuring']);
    h.advance(600);
    expect(h.states('s1::A')).toEqual(['done']);
    h.meter.pingAllServers([sub('s2', ['X', 'Y', 'Z'])]);
    h.meter.pingServer('s1', 'A');
    h.advance(600 + 600);
    expect(h.states('s1::A', 's2::X', 's2::Y', 's2::Z')).toEqual(['done', 'done', 'done', 'done']);
    expect(h.store.isMeasuringAll()).toBe(false);
  });

  test('hidden, the ripple sets no timer; shown again, every figure due comes at once', () => {
    const h = harness();
    h.show(false);
    h.meter.pingAllServers([sub('s1', ['A', 'B', 'C'])]);
    expect(h.timers.size).toBe(0);
    h.advance(450);
    expect(h.states('s1::A', 's1::B', 's1::C')).toEqual(['measuring', 'measuring', 'measuring']);
    h.show(true);
    h.meter.resume();
    expect(h.states('s1::A', 's1::B', 's1::C')).toEqual(['done', 'done', 'measuring']);
    expect(h.timers.size).toBe(1);
    h.advance(520);
    expect(h.states('s1::C')).toEqual(['done']);
    expect(h.store.isMeasuringAll()).toBe(false);
  });

  test('rows hear of their own entry only, once a frame however many changes came', () => {
    const h = harness();
    const heard = { A: 0, B: 0, all: 0 };
    const stopA = h.store.subscribeRow('s1::A', () => void heard.A++);
    h.store.subscribeRow('s1::B', () => void heard.B++);
    h.store.subscribe(() => void heard.all++);
    const figures0 = h.store.figures();
    expect(h.store.figures()).toBe(figures0);
    h.meter.pingServer('s1', 'A');
    h.meter.pingServer('s1', 'A');
    h.meter.pingServer('s1', 'C');
    h.frame();
    expect(heard).toEqual({ A: 1, B: 0, all: 1 });
    // A sort by the figures sees a new lookup once a frame that changed them, and only then.
    const figures1 = h.store.figures();
    expect(figures1).not.toBe(figures0);
    expect(figures1('s1', 'A')).toEqual(h.store.get('s1', 'A'));
    h.frame();
    expect(heard).toEqual({ A: 1, B: 0, all: 1 });
    expect(h.store.figures()).toBe(figures1);
    expect(h.store.lookup()).toBe(h.store.get);
    stopA();
    h.advance(1000);
    h.frame();
    expect(heard).toEqual({ A: 1, B: 0, all: 2 });
    expect(h.states('s1::A', 's1::C')).toEqual(['done', 'done']);
  });
});
