import { describe, expect, test } from 'vitest';
import { ConnectionStore, POLL_MS, type ConnectionShell } from '../src/lib/connection-store';
import type { CoreStatus, Profile } from '../src/api/types';

const server = (name: string): Profile => ({
  name,
  outbound: { kind: 'hysteria2', server: 'h', port: 1, password: '', sni: null, insecure: false, obfs_password: null },
});
const CONNECTED: CoreStatus = { state: 'connected', engine: 'sing-box', profile_name: '🇩🇪 Берлин', pid: 7, message: null };

/** A shell whose answers the test gives when it likes; every call is logged in order. */
function harness() {
  const log: string[] = [];
  const waiting = new Map<string, ((s: CoreStatus) => void)[]>();
  const failing = new Map<string, (e: unknown) => void>();
  const ask = (what: string) => new Promise<CoreStatus>((resolve, reject) => {
    log.push(what);
    waiting.set(what, [...(waiting.get(what) ?? []), resolve]);
    failing.set(what, reject);
  });
  let timer: (() => void) | null = null;
  const shell: ConnectionShell = {
    connect: (p) => ask(`connect ${p.name}`),
    disconnect: () => ask('disconnect'),
    status: () => ask('status'),
    updateTray: async (state, label) => void log.push(`tray ${state} ${label}`),
    notify: (body) => void log.push(`notify ${body}`),
    showError: (text) => void log.push(`error ${text}`),
    errorText: (e) => `Error: ${(e as Error).message}`,
    now: () => 1000,
    setTimer: (run, ms) => {
      expect(ms).toBe(POLL_MS);
      timer = run;
      return run;
    },
    clearTimer: (t) => {
      if (timer === t) timer = null;
    },
  };
  const store = new ConnectionStore(shell);
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return {
    store,
    log,
    /** Answers the oldest open call of that kind. */
    async answer(what: string, status: CoreStatus) {
      const queue = waiting.get(what) ?? [];
      const resolve = queue.shift();
      if (!resolve) throw new Error(`no open ${what}`);
      resolve(status);
      await settle();
    },
    async fail(what: string, message: string) {
      failing.get(what)?.(new Error(message));
      await settle();
    },
    polling: () => timer != null,
    async tick() {
      timer?.();
      await settle();
    },
    settle,
  };
}

describe('connection store', () => {
  test('a connect: the tray hears of connecting before the connect is sent, then each state once', async () => {
    const h = harness();
    h.store.start();
    h.store.select({ subId: 's', name: 'A' }, server('A'));
    await h.answer('status', { state: 'disconnected' });
    const toggled = h.store.toggle();
    expect(h.store.getState()).toMatchObject({ status: { state: 'connecting' }, busy: true, connectedSince: null });
    await h.settle();
    await h.answer('connect A', CONNECTED);
    await toggled;
    expect(h.store.getState()).toMatchObject({ status: CONNECTED, busy: false, connectedSince: 1000 });
    expect(h.log).toEqual([
      'tray disconnected Tesmir — отключено',
      'status',
      'error null',
      'tray connecting Tesmir — подключение…',
      'connect A',
      'tray connected Tesmir — подключено · Берлин',
      'notify Подключено к A',
    ]);
  });

  test('polls while connected only; an answer that says the same redraws nothing; a late one is dropped', async () => {
    const h = harness();
    h.store.start();
    expect(h.polling()).toBe(false);
    await h.answer('status', CONNECTED);
    expect(h.polling()).toBe(true);
    let heard = 0;
    h.store.subscribe(() => void heard++);
    const shown = h.store.getState();
    await h.tick();
    await h.answer('status', { ...CONNECTED });
    expect(h.store.getState()).toBe(shown);
    expect(heard).toBe(0);
    await h.tick(); // asked while connected…
    const toggled = h.store.toggle();
    await h.settle();
    await h.answer('disconnect', { state: 'disconnected' });
    await toggled;
    expect(h.polling()).toBe(false);
    await h.answer('status', CONNECTED); // …answered once the connection is over
    expect(h.store.getState().status.state).toBe('disconnected');
  });

  test('a stopped store takes no answer and polls no more; started again, it polls again', async () => {
    const h = harness();
    const stop = h.store.start();
    stop();
    await h.answer('status', CONNECTED);
    expect(h.store.getState().status.state).toBe('disconnected');
    const again = h.store.start();
    await h.answer('status', CONNECTED);
    expect(h.polling()).toBe(true);
    again();
    expect(h.polling()).toBe(false);
    h.store.start();
    expect(h.polling()).toBe(true);
  });

  test.each([
    ['connect', 'disconnected', 'connectFromTray', true],
    ['connect', 'connected', 'connectFromTray', false],
    ['disconnect', 'connected', 'disconnectFromTray', true],
    ['disconnect', 'disconnected', 'disconnectFromTray', false],
  ] as const)('the tray asks to %s while %s: acted on = %s', async (_, state, ask, acts) => {
    const h = harness();
    h.store.start();
    h.store.select({ subId: 's', name: 'A' }, server('A'));
    await h.answer('status', state === 'connected' ? CONNECTED : { state });
    const before = h.log.length;
    h.store[ask]();
    await h.settle();
    expect(h.log.slice(before).some((l) => l === 'connect A' || l === 'disconnect')).toBe(acts);
  });

  test('a failed connect shows its error and the state says so; nothing selected connects nothing', async () => {
    const h = harness();
    h.store.start();
    await h.store.toggle();
    expect(h.log).not.toContain('connect A');
    expect(h.store.getState().busy).toBe(false);
    h.store.select({ subId: 's', name: 'A' }, server('A'));
    const toggled = h.store.toggle();
    await h.settle();
    await h.fail('connect A', 'no route');
    await toggled;
    expect(h.store.getState()).toMatchObject({ status: { state: 'error', message: 'Error: no route' }, busy: false });
    expect(h.log.slice(-3)).toEqual(['error Error: no route', 'tray error Tesmir — ошибка', 'notify Ошибка: Error: no route']);
  });

  test('another server selected while connected is told once; the same selection again is not', async () => {
    const h = harness();
    h.store.start();
    h.store.select({ subId: 's', name: 'A' }, server('A'));
    await h.answer('status', CONNECTED);
    h.store.select({ subId: 's', name: 'A' }, server('A'));
    h.store.select({ subId: 's', name: 'B' }, server('B'));
    expect(h.log.filter((l) => l.startsWith('notify'))).toEqual(['notify Подключено к A', 'notify Подключено к B']);
  });
});
