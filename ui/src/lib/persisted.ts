// The main window's stored state: the subscription list and the settings, kept
// in step with storage. A stored value that could not be read is copied to its
// backup key before anything replaces it, and the page says so once.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { errorText } from '../api/bridge';
import {
  KEY_SETTINGS, KEY_SUBS, backupKey, keepBackup, largeWritesSettled, saveSettingsObject, sinceLastWrite, writeCount,
} from '../api/storage';
import { SubscriptionStore, loadSubscriptions } from '../api/stored-list';
import type { Subscription } from '../api/types';
import { afterPaint } from './page-time';
import { loadSettings, type SetSetting, type UiSettings } from './settings';

export function subscriptionsNotice(lost: boolean, kept: boolean): string {
  if (lost) {
    return kept
      ? `Сохранённый список подписок не прочитан; его копия сохранена в ${backupKey(KEY_SUBS)}`
      : 'Сохранённый список подписок не прочитан; сохранить его копию не удалось';
  }
  return kept
    ? `Часть сохранённых подписок повреждена и пропущена; прежний список сохранён в ${backupKey(KEY_SUBS)}`
    : 'Часть сохранённых подписок повреждена и пропущена; сохранить прежний список не удалось';
}

export function settingsNotice(kept: boolean): string {
  return kept
    ? `Сохранённые настройки не прочитаны и сброшены; их копия сохранена в ${backupKey(KEY_SETTINGS)}`
    : 'Сохранённые настройки не прочитаны и сброшены; сохранить их копию не удалось';
}

export const saveFailedText = (e: unknown) =>
  errorText(new Error(`не удалось сохранить подписки: ${e instanceof Error ? e.message : String(e)}`));

/** The page's one subscription list in storage. */
export const subscriptionStore = new SubscriptionStore();

/**
 * Settles once every write the page has begun is complete; answers how long
 * ago the page last wrote to local storage (null when it never did), which
 * the shell needs to know how long the web view may still take to put it on
 * disk. The shell asks this before the program ends.
 */
export async function pageWritesSettled(): Promise<number | null> {
  // A write that settles may let a change go on (an import shows its list once
  // its records are in, and its selection follows): the page is settled once
  // a few turns of its task queue have passed with nothing new written.
  for (;;) {
    await subscriptionStore.settled();
    await largeWritesSettled();
    const seen = writeCount();
    for (let i = 0; i < 3; i++) await nextTask();
    if (writeCount() === seen && !subscriptionStore.busy()) return sinceLastWrite();
  }
}

// Message tasks, not timers: a hidden window's timers may be slowed down.
const nextTask = () =>
  new Promise<void>((resolve) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => resolve();
    ch.port2.postMessage(null);
  });

const NONE: Subscription[] = [];

export type ListChange = (list: Subscription[]) => Subscription[];

export interface StoredSubscriptions {
  subs: Subscription[];
  /** The list as it is now, changes not yet drawn included: for handlers and timers. */
  list: () => Subscription[];
  /**
   * Changes the list and stores it in the same task (a long new server list
   * excepted: see `prepare`). Resolves once stored; a failure has been
   * reported already.
   */
  change: (make: ListChange) => Promise<void>;
  /**
   * Writes ahead what the change would need written first (the records of a
   * long new server list), so that `change` then stores it at once.
   */
  prepare: (make: ListChange) => Promise<void>;
  /** A list kept in IndexedDB is still on its way: the page must not offer onboarding yet. */
  loading: boolean;
  /** Every server of every subscription is in (a long list's first screen comes before the rest). */
  complete: boolean;
}

/**
 * `notice` hears of a value that could not be read, `fail` of a list that could
 * not be written (the stored list then stays as it was).
 */
export function useStoredSubscriptions(notice: (text: string) => void, fail: (text: string) => void): StoredSubscriptions {
  const [start] = useState(loadSubscriptions);
  const first = start instanceof Promise ? NONE : start.subs;
  const current = useRef<Subscription[]>(first);
  const [subs, setSubs] = useState(first);
  const [loading, setLoading] = useState(start instanceof Promise);
  const [complete, setComplete] = useState(!(start instanceof Promise) && !start.more);
  // Until the stored value has been read (and, when it could not be, backed
  // up), changes are kept and written afterwards.
  const ready = useRef(false);
  const failRef = useRef(fail);
  useLayoutEffect(() => {
    failRef.current = fail;
  }, [fail]);
  const commit = useCallback((list: Subscription[]) => {
    const stored = subscriptionStore.commit(list);
    stored.catch((e: unknown) => failRef.current(saveFailedText(e)));
    return stored;
  }, []);

  useEffect(() => {
    let live = true;
    let stopMore: (() => void) | null = null;
    void (async () => {
      const load = await start;
      if (!live) return;
      subscriptionStore.adopt(load.subs);
      if (start instanceof Promise) {
        current.current = load.subs;
        setSubs(load.subs);
        setLoading(false);
      }
      let keepStored = false;
      if (load.unreadable != null) {
        const kept = await keepBackup(KEY_SUBS, load.unreadable);
        if (!live) return;
        // A broken value whose copy could not be kept stays until the list changes.
        keepStored = !kept;
        notice(subscriptionsNotice(load.lost, kept));
      }
      ready.current = true;
      // Written once right after start, as loaded: an older form is replaced here.
      if (!keepStored || current.current !== load.subs) void commit(current.current).catch(() => {});
      const more = load.more;
      if (!more) {
        setComplete(true);
        return;
      }
      // The rest of the long lists follows the first screen's paint.
      stopMore = afterPaint(() => {
        void more(
          (first, whole) => {
            if (!live) return;
            current.current = current.current.map((s) => (s.servers === first ? { ...s, servers: whole } : s));
            setSubs(current.current);
          },
          (first) => live && current.current.some((s) => s.servers === first),
        ).then(async (broken) => {
          if (!live) return;
          setComplete(true);
          if (broken == null) return;
          const kept = await keepBackup(KEY_SUBS, broken);
          if (!live) return;
          notice(subscriptionsNotice(false, kept));
          // What could be read is stored as it is now.
          void commit(current.current).catch(() => {});
        });
      });
    })();
    return () => {
      live = false;
      stopMore?.();
    };
  }, [start, notice, commit]);

  const change = useCallback((make: ListChange) => {
    const next = make(current.current);
    if (next === current.current) return Promise.resolve();
    current.current = next;
    setSubs(next);
    return ready.current ? commit(next).catch(() => {}) : Promise.resolve();
  }, [commit]);
  const prepare = useCallback((make: ListChange) => subscriptionStore.prepare(make(current.current)), []);
  const list = useCallback(() => current.current, []);

  return { subs, list, change, prepare, loading, complete };
}

export function useSettings(notice: (text: string) => void): [UiSettings, SetSetting] {
  const [start] = useState(loadSettings);
  const [settings, setSettings] = useState<UiSettings>(start.settings);
  const [ready, setReady] = useState(start.unreadable == null);
  // A broken value whose copy could not be kept stays until the settings change.
  const keepStored = useRef(false);
  const setSetting = useCallback<SetSetting>((key, value) => setSettings((s) => ({ ...s, [key]: value })), []);

  useEffect(() => {
    if (start.unreadable == null) return;
    let live = true;
    void keepBackup(KEY_SETTINGS, start.unreadable).then((kept) => {
      if (!live) return;
      keepStored.current = !kept;
      notice(settingsNotice(kept));
      setReady(true);
    });
    return () => {
      live = false;
    };
  }, [start, notice]);

  // Written whenever they change once ready, and once right after start.
  useEffect(() => {
    if (!ready) return;
    if (keepStored.current) {
      keepStored.current = false;
      return;
    }
    saveSettingsObject(settings);
  }, [settings, ready]);

  return [settings, setSetting];
}
