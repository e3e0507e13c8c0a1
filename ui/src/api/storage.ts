// Everything the page keeps lives in the web view's local storage under "vurdo.".
import { isInShell } from './bridge';
import { EMPTY_SWITCH, hasSwitch } from './switches';
import { sampleSubscriptions } from './preview-data';
import type { ServerSelection, Subscription } from './types';

export const KEY_SUBS = 'vurdo.subs';
export const KEY_ACTIVE_SUB = 'vurdo.activeSub';
export const KEY_SELECTED = 'vurdo.selected';
export const KEY_SETTINGS = 'vurdo.settings.v2';
export const KEY_HWID = 'vurdo.hwid';

/** Used when storage is unavailable, so the provider still sees a stable id. */
export const FALLBACK_DEVICE_ID = 'jnlgdajguqgr338122994578';

// Reaching `localStorage` may itself throw (disabled storage, sandboxed frames).
function store(): Storage {
  return globalThis.localStorage;
}

function readRaw(key: string): string | null {
  try {
    return store().getItem(key);
  } catch {
    return null;
  }
}

function readJson(key: string): unknown {
  const raw = readRaw(key);
  if (raw == null) return undefined;
  try {
    return JSON.parse(raw);
  } catch {
    return undefined;
  }
}

/** Writes report failure as false; callers decide whether that matters. */
function writeRaw(key: string, value: string): boolean {
  try {
    store().setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function makeDeviceId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') {
    return c.randomUUID().replace(/-/g, '').slice(0, 24);
  }
  return (Date.now().toString(16) + Math.random().toString(16).slice(2)).slice(0, 24);
}

export function getDeviceId(): string {
  try {
    const s = store();
    const stored = s.getItem(KEY_HWID);
    if (stored) return stored;
    const id = makeDeviceId();
    s.setItem(KEY_HWID, id);
    return id;
  } catch {
    return FALLBACK_DEVICE_ID;
  }
}

export function initialSubscriptions(): Subscription[] {
  if (isInShell()) return [];
  return hasSwitch(EMPTY_SWITCH) ? [] : sampleSubscriptions();
}

export function loadSubscriptions(): Subscription[] {
  const v = readJson(KEY_SUBS);
  if (Array.isArray(v) && v.length > 0) return v as Subscription[];
  return initialSubscriptions();
}

export function saveSubscriptions(subs: Subscription[]): boolean {
  return writeRaw(KEY_SUBS, JSON.stringify(subs));
}

export function loadActiveSubId(): string | null {
  return readRaw(KEY_ACTIVE_SUB);
}

export function saveActiveSubId(id: string | null | undefined): boolean {
  if (!id) return false;
  return writeRaw(KEY_ACTIVE_SUB, id);
}

function isSelection(v: unknown): v is ServerSelection {
  return (
    typeof v === 'object' && v !== null &&
    typeof (v as ServerSelection).subId === 'string' &&
    typeof (v as ServerSelection).name === 'string'
  );
}

export function loadSelection(): ServerSelection | null {
  const v = readJson(KEY_SELECTED);
  return isSelection(v) ? { subId: v.subId, name: v.name } : null;
}

/** Clearing the selection deliberately keeps the stored value. */
export function saveSelection(sel: ServerSelection | null): boolean {
  if (!sel) return false;
  return writeRaw(KEY_SELECTED, JSON.stringify(sel));
}

export function loadSettingsObject(): Record<string, unknown> | null {
  const v = readJson(KEY_SETTINGS);
  return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
}

export function saveSettingsObject(settings: object): void {
  writeRaw(KEY_SETTINGS, JSON.stringify(settings));
}

/** The server name the tray popup shows when nothing is connected. */
export function rememberedServerName(): string | null {
  try {
    const rawSubs = readRaw(KEY_SUBS);
    if (rawSubs == null) return null;
    const subs: unknown = JSON.parse(rawSubs);
    if (!Array.isArray(subs) || subs.length === 0) return null;
    const rawSel = readRaw(KEY_SELECTED);
    if (rawSel != null) {
      const sel: unknown = JSON.parse(rawSel);
      const name = (sel as { name?: unknown } | null)?.name;
      if (typeof name === 'string' && name !== '') return name;
    }
    const list = subs as Partial<Subscription>[];
    const activeId = readRaw(KEY_ACTIVE_SUB);
    const hasServers = (s: Partial<Subscription>) => Array.isArray(s?.servers) && s.servers.length > 0;
    const sub =
      list.find((s) => s?.id === activeId) ?? list.find(hasServers) ?? list[0];
    const first = Array.isArray(sub?.servers) ? sub.servers[0] : undefined;
    return typeof first?.name === 'string' ? first.name : null;
  } catch {
    return null;
  }
}
