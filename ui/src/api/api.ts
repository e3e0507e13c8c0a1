// The one access object through which the views reach native code.
import { isInShell } from './bridge';
import { CONNECTED_SWITCH, hasSwitch } from './switches';
import { fetchSubscription, importSubscription } from './subscription';
import { SAMPLE_CONNECTED_NAME, SAMPLE_ENGINE_LINE, sampleSubscriptions } from './preview-data';
import type { CoreStatus, ParseSubResult, Profile, Subscription } from './types';

export interface CoreLogPayload {
  engine?: string;
  stream: string;
  line: string;
}

export interface FrontEndApi {
  addSubscription(text: string, source: string): Promise<Subscription>;
  refreshSubscription(sub: Subscription): Promise<Subscription>;
  connect(profile: Profile): Promise<CoreStatus>;
  disconnect(): Promise<CoreStatus>;
  status(): Promise<CoreStatus>;
  onCoreLog(cb: (payload: CoreLogPayload) => void): Promise<() => void>;
}

async function invoke<T>(cmd: string, args?: object): Promise<T> {
  const core = await import('./shell/core');
  return core.invoke<T>(cmd, args);
}

function createShellApi(): FrontEndApi {
  const api: FrontEndApi = {
    addSubscription: (text, source) =>
      importSubscription(text, source, {
        download: fetchSubscription,
        parseSub: (args) => invoke<ParseSubResult>('parse_sub', args),
        now: () => Date.now(),
      }),
    async refreshSubscription(sub) {
      if (!sub.url) return sub;
      const fresh = await api.addSubscription(sub.url, sub.source);
      return { ...fresh, id: sub.id };
    },
    connect: (profile) => invoke<CoreStatus>('connect', { profile }),
    disconnect: () => invoke<CoreStatus>('disconnect'),
    status: () => invoke<CoreStatus>('status'),
    async onCoreLog(cb) {
      const ev = await import('./shell/event');
      return ev.listen<CoreLogPayload>('core-log', cb);
    },
  };
  return api;
}

export function createPreviewApi(startConnected: boolean): FrontEndApi {
  const listeners = new Set<(p: CoreLogPayload) => void>();
  let timer: ReturnType<typeof setInterval> | null = null;
  let last: CoreStatus = startConnected
    ? { state: 'connected', engine: 'sing-box', profile_name: SAMPLE_CONNECTED_NAME, pid: 4242, message: null }
    : { state: 'disconnected' };
  const stopLines = () => {
    if (timer != null) clearInterval(timer);
    timer = null;
  };
  return {
    async addSubscription(_text, source) {
      const sample = sampleSubscriptions()[0];
      return { ...sample, source, updatedAt: Date.now() };
    },
    async refreshSubscription(sub) {
      return { ...sub, updatedAt: Date.now() };
    },
    async connect(profile) {
      last = { state: 'connected', engine: 'sing-box', profile_name: profile.name, pid: 4242, message: null };
      stopLines();
      timer = setInterval(() => {
        for (const cb of listeners) cb({ engine: 'sing-box', stream: 'stderr', line: SAMPLE_ENGINE_LINE });
      }, 1400);
      return last;
    },
    async disconnect() {
      stopLines();
      last = { state: 'disconnected' };
      return last;
    },
    async status() {
      return last;
    },
    async onCoreLog(cb) {
      listeners.add(cb);
      return () => {
        listeners.delete(cb);
      };
    },
  };
}

let instance: FrontEndApi | null = null;

export function getApi(): FrontEndApi {
  if (!instance) instance = isInShell() ? createShellApi() : createPreviewApi(hasSwitch(CONNECTED_SWITCH));
  return instance;
}

/** The popup and the main window both start the preview as connected under the same switch. */
export function previewStartsConnected(): boolean {
  return !isInShell() && hasSwitch(CONNECTED_SWITCH);
}
