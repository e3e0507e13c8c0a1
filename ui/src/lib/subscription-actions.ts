// What the user does to the subscription list: import, refresh, edit, delete.
import { useCallback } from 'react';
import { getApi } from '../api/api';
import { errorText } from '../api/bridge';
import type { Subscription } from '../api/types';
import { mergeRefreshed, placeSubscription, replaceSubscription } from './connection';
import type { ListChange, StoredSubscriptions } from './persisted';
import type { Selection } from './selection';
import type { SubscriptionEdit } from './servers';

const ignore = () => {};

export interface SubscriptionActions {
  edit: (id: string, changes: SubscriptionEdit) => void;
  remove: (id: string) => void;
  refreshOne: (sub: Subscription, keepTitle?: boolean) => Promise<void>;
  refreshAll: () => Promise<void>;
  /** True once the new subscription is shown; false when the import failed, which `fail` has heard of. */
  add: (text: string, source: string) => Promise<boolean>;
}

export function useSubscriptionActions(
  { list, change, prepare }: StoredSubscriptions,
  { dropSubscription, offerFirst }: Pick<Selection, 'dropSubscription' | 'offerFirst'>,
  fail: (text: string) => void,
): SubscriptionActions {
  const edit = useCallback((id: string, changes: SubscriptionEdit) => {
    void change((l) => replaceSubscription(l, id, (s) => ({ ...s, ...changes })));
  }, [change]);
  const remove = useCallback((id: string) => {
    void change((l) => l.filter((s) => s.id !== id));
    dropSubscription(id);
  }, [change, dropSubscription]);
  // A new server list is written ahead, so the change that shows it is
  // stored in its own task; were that write refused, the change tries again
  // and says why.
  const storeAndShow = useCallback(async (make: ListChange) => {
    await prepare(make).catch(ignore);
    return change(make);
  }, [prepare, change]);
  const refreshOne = useCallback(async (sub: Subscription, keepTitle = true) => {
    if (!sub.url) return;
    let fresh: Subscription;
    try {
      fresh = await getApi().refreshSubscription(sub);
    } catch {
      return; // a refresh that fails keeps the old subscription
    }
    await storeAndShow((l) => replaceSubscription(l, sub.id, (old) => mergeRefreshed(old, fresh, keepTitle)));
  }, [storeAndShow]);
  const refreshAll = useCallback(async () => {
    for (const sub of list()) await refreshOne(sub, false);
  }, [list, refreshOne]);
  const add = useCallback(async (text: string, source: string) => {
    let sub: Subscription;
    try {
      sub = await getApi().addSubscription(text, source);
    } catch (e) {
      fail(errorText(e));
      return false;
    }
    await storeAndShow((l) => placeSubscription(l, sub));
    offerFirst(sub);
    return true;
  }, [storeAndShow, offerFirst, fail]);
  return { edit, remove, refreshOne, refreshAll, add };
}
