// The main window's stored state: the subscription list and the settings, kept
// in step with storage. A stored value that could not be read is copied to its
// backup key before anything replaces it, and the page says so once.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../api/bridge';
import { KEY_SETTINGS, KEY_SUBS, backupKey, keepBackup, loadSubscriptions, saveSettingsObject, saveSubscriptions } from '../api/storage';
import type { Subscription } from '../api/types';
import { loadSettings, type UiSettings } from './settings';
import type { SetSetting } from '../views/SettingsView';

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

/**
 * Runs `job` once the page is at rest: the frame being prepared has been
 * painted and no view is still moving in or out (endless animations do not
 * count), or at the latest after `limitMs`. A hidden page, which paints
 * nothing, gets there by the time limit.
 */
export function whenAtRest(job: () => void, limitMs = 2000): void {
  const start = Date.now();
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    clearTimeout(fallback);
    job();
  };
  const fallback = setTimeout(run, limitMs);
  const moving = () =>
    typeof document.getAnimations === 'function' &&
    document.getAnimations().some((a) => a.playState === 'running' && a.effect?.getTiming().iterations !== Infinity);
  const check = () => {
    if (done) return;
    if (!moving() || Date.now() - start >= limitMs) run();
    else setTimeout(check, 50);
  };
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(check, 0));
  else setTimeout(check, 0);
}

/**
 * Writes the value whenever it changes once `ready`; `skip` leaves out the
 * next write. With `atRest` the write waits until the change has been painted
 * and the views have settled, and changes that come before then are written
 * once, as the latest.
 */
function useWriteBack<T>(value: T, ready: boolean, skip: React.RefObject<boolean>, write: (v: T) => void, atRest = false) {
  const latest = useRef(value);
  latest.current = value;
  const scheduled = useRef(false);
  useEffect(() => {
    if (!ready) return;
    if (skip.current) {
      skip.current = false;
      return;
    }
    if (!atRest) {
      write(value);
      return;
    }
    if (scheduled.current) return;
    scheduled.current = true;
    whenAtRest(() => {
      scheduled.current = false;
      write(latest.current);
    });
  }, [value, ready, skip, write, atRest]);
}

export interface StoredSubscriptions {
  subs: Subscription[];
  setSubs: React.Dispatch<React.SetStateAction<Subscription[]>>;
  /** A list kept in IndexedDB is still on its way: the page must not offer onboarding yet. */
  loading: boolean;
}

/**
 * `notice` hears of a value that could not be read, `fail` of a list that could
 * not be written (the stored list then stays as it was).
 */
export function useStoredSubscriptions(notice: (text: string) => void, fail: (text: string) => void): StoredSubscriptions {
  const [start] = useState(loadSubscriptions);
  const [subs, setSubs] = useState<Subscription[]>(() => (start instanceof Promise ? [] : start.subs));
  const [loading, setLoading] = useState(start instanceof Promise);
  const [ready, setReady] = useState(false);
  // The first write after start is left out when it would only replace a
  // broken value whose copy could not be kept (it stays until the list
  // changes), or rewrite a large list just read whole from IndexedDB.
  const keepStored = useRef(false);

  useEffect(() => {
    let live = true;
    void (async () => {
      const load = await start;
      if (!live) return;
      keepStored.current = load.large === true && load.unreadable == null;
      if (start instanceof Promise) {
        setSubs(load.subs);
        setLoading(false);
      }
      if (load.unreadable != null) {
        const kept = await keepBackup(KEY_SUBS, load.unreadable);
        if (!live) return;
        keepStored.current = !kept;
        notice(subscriptionsNotice(load.lost, kept));
      }
      setReady(true);
    })();
    return () => {
      live = false;
    };
  }, [start, notice]);

  const write = useCallback((list: Subscription[]) => void saveSubscriptions(list).catch((e) => fail(saveFailedText(e))), [fail]);
  // A long list is painted first and stored afterwards, once the views have settled.
  useWriteBack(subs, ready, keepStored, write, true);

  return { subs, setSubs, loading };
}

export function useSettings(notice: (text: string) => void): [UiSettings, SetSetting] {
  const [start] = useState(loadSettings);
  const [settings, setSettings] = useState<UiSettings>(start.settings);
  const [ready, setReady] = useState(start.unreadable == null);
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

  useWriteBack(settings, ready, keepStored, saveSettingsObject);

  return [settings, setSetting];
}
