// The selected server and the active subscription, kept in step with storage.
import { useCallback, useEffect, useState } from 'react';
import { KEY_ACTIVE_SUB, KEY_SELECTED, loadActiveSubId, loadSelection, saveActiveSubId, saveSelection } from '../api/storage';
import type { Profile, ServerSelection, Subscription } from '../api/types';
import { firstSelection } from './connection';
import { subscriptionStore } from './persisted';

export interface Selection {
  selection: ServerSelection | null;
  activeId: string | null;
  select: (subId: string, profile: Profile) => void;
  /** Makes the subscription active and selects its first server. */
  makeActive: (id: string) => void;
  /** A subscription removed takes the selection with it, when it held it. */
  dropSubscription: (id: string) => void;
  /** The first server of a subscription added, when nothing is selected. */
  offerFirst: (sub: Subscription) => void;
}

/**
 * Without a selection the first server of the list is selected, and without
 * an active subscription among the list's the first one is active; `list`
 * reads the list as it is now.
 */
export function useSelection(subs: Subscription[], list: () => Subscription[]): Selection {
  const [selection, setSelection] = useState<ServerSelection | null>(loadSelection);
  const [activeId, setActiveId] = useState<string | null>(loadActiveSubId);

  // Set while rendering, so the page never draws a frame without them.
  if (!selection) {
    const first = firstSelection(subs);
    if (first) setSelection(first);
  }
  if (subs.length > 0 && !subs.some((s) => s.id === activeId)) setActiveId(subs[0].id);

  // Storage follows the state; clearing the selection keeps its stored value.
  // What points into the list is written once the subscription it names is.
  useEffect(() => {
    if (selection) subscriptionStore.writePointer(KEY_SELECTED, selection.subId, () => saveSelection(selection));
  }, [selection]);
  useEffect(() => {
    if (activeId) subscriptionStore.writePointer(KEY_ACTIVE_SUB, activeId, () => saveActiveSubId(activeId));
  }, [activeId]);

  const select = useCallback((subId: string, profile: Profile) => setSelection({ subId, name: profile.name }), []);
  const makeActive = useCallback((id: string) => {
    setActiveId(id);
    const sub = list().find((s) => s.id === id);
    if (sub && sub.servers.length > 0) setSelection({ subId: id, name: sub.servers[0].name });
  }, [list]);
  const dropSubscription = useCallback((id: string) => setSelection((s) => (s?.subId === id ? null : s)), []);
  const offerFirst = useCallback((sub: Subscription) => {
    if (sub.servers.length > 0) setSelection((s) => s ?? { subId: sub.id, name: sub.servers[0].name });
  }, []);

  return { selection, activeId, select, makeActive, dropSubscription, offerFirst };
}
