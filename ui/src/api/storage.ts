// Everything the page keeps lives in the web view's local storage under "vurdo.".
import { isInShell } from './bridge';
import { EMPTY_SWITCH, hasSwitch } from './switches';
import { sampleSubscriptions } from './preview-data';
import { dbDelete, dbGetText, dbKeys, dbPutText } from './page-db';
import { cleanSubscriptionList } from './stored-shapes';
import type { ServerSelection, Subscription } from './types';

export const KEY_SUBS = 'vurdo.subs';
export const KEY_ACTIVE_SUB = 'vurdo.activeSub';
export const KEY_SELECTED = 'vurdo.selected';
export const KEY_SETTINGS = 'vurdo.settings.v2';
export const KEY_HWID = 'vurdo.hwid';

/** One copy, the latest, of a value that could not be read, kept before it is replaced. */
export const backupKey = (key: string) => `${key}.backup`;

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
  return tryWrite(key, value) === null;
}

/** The storage's own refusal (a full quota, a disabled storage), or null when written. */
function tryWrite(key: string, value: string): unknown {
  try {
    store().setItem(key, value);
    return null;
  } catch (e) {
    return e ?? new Error('write refused');
  }
}

const reason = (e: unknown) => (e instanceof Error || e instanceof DOMException ? e.message || e.name : String(e));

// Large values. Local storage holds about 5 MiB a site (WebKit refuses a value
// of 2.6 M characters), shared by every key; a value beyond PLAIN_LIMIT, or one
// local storage refuses, goes to the page's IndexedDB instead and the key holds
// a small pointer to it: {"indexedDb": record key, "chars": length}. A plain
// value never starts with "{" where a pointer can stand (lists are arrays), so
// the two never mix. Each large write goes to a fresh record and the pointer
// moves only once that record is complete: a crash or a refused write leaves
// the previous value whole.
export const PLAIN_LIMIT = 2_000_000;
let recordSeq = 0;

/** The IndexedDB record a stored value points to, or null for a plain value. */
export function pointerTarget(raw: string | null): string | null {
  if (raw == null || !raw.startsWith('{"indexedDb":')) return null;
  try {
    const v: unknown = JSON.parse(raw);
    const target = (v as { indexedDb?: unknown }).indexedDb;
    return typeof target === 'string' ? target : null;
  } catch {
    return null;
  }
}

export interface StoredText {
  /** What local storage holds under the key (the pointer itself for a large value). */
  raw: string | null;
  /** The value; null when the key is missing or its IndexedDB record is gone. */
  text: string | null;
}

export async function readLargeText(key: string): Promise<StoredText> {
  const raw = readRaw(key);
  const target = pointerTarget(raw);
  if (target == null) return { raw, text: raw };
  try {
    return { raw, text: (await dbGetText(target)) ?? null };
  } catch {
    return { raw, text: null };
  }
}

/** Removes the records of `key` that neither it nor its backup points to. */
async function dropStaleRecords(key: string): Promise<void> {
  const keep = new Set([pointerTarget(readRaw(key)), pointerTarget(readRaw(backupKey(key)))]);
  const mine = (await dbKeys()).filter((k) => k.startsWith(`${key}@`) && !keep.has(k));
  await dbDelete(mine);
}

async function storeText(key: string, text: string): Promise<void> {
  const wasPointer = pointerTarget(readRaw(key)) != null;
  if (text.length <= PLAIN_LIMIT && tryWrite(key, text) === null) {
    if (wasPointer) await dropStaleRecords(key).catch(() => {});
    return;
  }
  const record = `${key}@${Date.now().toString(36)}.${(recordSeq++).toString(36)}`;
  try {
    await dbPutText(record, text);
  } catch (e) {
    throw new Error(reason(e));
  }
  const pointerRefused = tryWrite(key, JSON.stringify({ indexedDb: record, chars: text.length }));
  if (pointerRefused !== null) {
    await dbDelete([record]).catch(() => {});
    throw new Error(reason(pointerRefused));
  }
  await dropStaleRecords(key).catch(() => {});
}

/** A text, or what makes it when its write starts: an overtaken write never makes its text. */
export type TextSource = string | (() => string | Promise<string>);

interface PendingWrite {
  text: TextSource;
  waiters: [() => void, (e: unknown) => void][];
}
const queues = new Map<string, { busy: boolean; pending: PendingWrite | null }>();

/**
 * Writes one after another per key; a write that is overtaken by a newer one
 * before it starts is skipped, and settles with the newer one. A small value
 * is written before this returns, as a plain `setItem` would be.
 */
export function writeLargeText(key: string, text: TextSource): Promise<void> {
  let q = queues.get(key);
  if (!q) queues.set(key, (q = { busy: false, pending: null }));
  const queue = q;
  const done = new Promise<void>((resolve, reject) => {
    if (queue.pending) {
      queue.pending.text = text;
      queue.pending.waiters.push([resolve, reject]);
    } else {
      queue.pending = { text, waiters: [[resolve, reject]] };
    }
  });
  if (!queue.busy) void drain(key, queue);
  return done;
}

async function drain(key: string, q: { busy: boolean; pending: PendingWrite | null }) {
  q.busy = true;
  while (q.pending) {
    const job = q.pending;
    q.pending = null;
    try {
      await storeText(key, typeof job.text === 'function' ? await job.text() : job.text);
      for (const [ok] of job.waiters) ok();
    } catch (e) {
      for (const [, fail] of job.waiters) fail(e);
    }
  }
  q.busy = false;
}

/** Keeps the text of an unreadable value under its backup key; false when that failed too. */
export async function keepBackup(key: string, text: string): Promise<boolean> {
  try {
    await writeLargeText(backupKey(key), text);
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

export interface SubscriptionsLoad {
  subs: Subscription[];
  /**
   * The stored text when part or all of it could not be read (it did not parse,
   * was not a list, or broken elements were dropped): it is backed up before the
   * list replaces it. Null when everything stored was read.
   */
  unreadable: string | null;
  /** Nothing of the stored text could be read. */
  lost: boolean;
  /** Read whole from its IndexedDB record, where it stays as it is. */
  large?: boolean;
}

/** A missing text, an empty list or a list with nothing sound gives the initial list. */
export function subscriptionsFromText(text: string | null): SubscriptionsLoad {
  if (text == null) return { subs: initialSubscriptions(), unreadable: null, lost: false };
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return { subs: initialSubscriptions(), unreadable: text, lost: true };
  }
  const cleaned = cleanSubscriptionList(v);
  if (!cleaned) return { subs: initialSubscriptions(), unreadable: text, lost: true };
  const subs = cleaned.subs.length > 0 ? cleaned.subs : initialSubscriptions();
  return { subs, unreadable: cleaned.lossy ? text : null, lost: cleaned.lossy && cleaned.subs.length === 0 };
}

/**
 * The main window's initial list. A plain stored list is read at once; a list
 * kept in IndexedDB arrives later. A pointer whose record is gone counts as an
 * unreadable value: its own text is what gets backed up.
 */
export function loadSubscriptions(): SubscriptionsLoad | Promise<SubscriptionsLoad> {
  const started = early;
  if (started) {
    early = null;
    return started.done ?? started.load;
  }
  const raw = readRaw(KEY_SUBS);
  if (pointerTarget(raw) == null) return subscriptionsFromText(raw);
  return readStoredList();
}

function readStoredList(): Promise<SubscriptionsLoad> {
  return readLargeText(KEY_SUBS).then(({ raw: pointer, text }) =>
    text == null ? { subs: initialSubscriptions(), unreadable: pointer, lost: true } : { ...subscriptionsFromText(text), large: true },
  );
}

interface StartedLoad {
  load: Promise<SubscriptionsLoad>;
  done: SubscriptionsLoad | null;
}
let early: StartedLoad | null = null;

/**
 * Starts reading the main window's list when it is kept in IndexedDB, so the
 * database's answer overlaps the page's start instead of following it;
 * `loadSubscriptions` then takes that read, as the list itself when it has
 * come by then. A plain list is read at once later and is left alone.
 */
export function startLoadingSubscriptions(): void {
  if (early || pointerTarget(readRaw(KEY_SUBS)) == null) return;
  const started: StartedLoad = { load: readStoredList(), done: null };
  void started.load.then((load) => (started.done = load));
  early = started;
}

// Each subscription's JSON text, kept while the object lives: subscriptions
// are never changed in place, so after a rename or a refresh only the changed
// one is serialised again, not every server of every list.
const subscriptionTexts = new WeakMap<Subscription, string>();

/** Servers serialised in one go before the page gets its thread back. */
const SLICE_MS = 8;
const SLICED_FROM = 500;
// Stands in for the server list while the rest of a subscription is written;
// as JSON it is a text no other value can produce.
const SERVERS_MARK = '\u0000servers\u0000';

const nextTask = () =>
  new Promise<void>((resolve) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => resolve();
    ch.port2.postMessage(null);
  });

/**
 * JSON.stringify of one subscription. A long server list is written a slice
 * at a time, so frames and key presses get their turn in between.
 */
async function subscriptionText(s: Subscription, yieldNow: () => Promise<void>): Promise<string> {
  const known = subscriptionTexts.get(s);
  if (known !== undefined) return known;
  let text: string;
  const servers = s.servers;
  const frame = Array.isArray(servers) && servers.length >= SLICED_FROM ? JSON.stringify({ ...s, servers: SERVERS_MARK }) : null;
  const mark = frame?.indexOf(JSON.stringify(SERVERS_MARK)) ?? -1;
  if (frame == null || mark < 0) {
    text = JSON.stringify(s);
  } else {
    const parts: string[] = [];
    let sliceStart = performance.now();
    for (const server of servers) {
      parts.push(JSON.stringify(server) ?? 'null');
      if (performance.now() - sliceStart > SLICE_MS) {
        await yieldNow();
        sliceStart = performance.now();
      }
    }
    text = `${frame.slice(0, mark)}[${parts.join(',')}]${frame.slice(mark + JSON.stringify(SERVERS_MARK).length)}`;
  }
  subscriptionTexts.set(s, text);
  return text;
}

/** The same text as JSON.stringify(subs). */
export async function subscriptionsText(subs: Subscription[], yieldNow: () => Promise<void> = nextTask): Promise<string> {
  const parts: string[] = [];
  for (const s of subs) parts.push(await subscriptionText(s, yieldNow));
  return `[${parts.join(',')}]`;
}

/** Rejects with the reason when the list could not be kept; the stored list is then as it was. */
export function saveSubscriptions(subs: Subscription[]): Promise<void> {
  return writeLargeText(KEY_SUBS, () => subscriptionsText(subs));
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

export interface SettingsLoad {
  stored: Record<string, unknown> | null;
  /** The stored text when it did not parse or was not an object. */
  unreadable: string | null;
}

export function loadSettingsObject(): SettingsLoad {
  const raw = readRaw(KEY_SETTINGS);
  if (raw == null) return { stored: null, unreadable: null };
  try {
    const v: unknown = JSON.parse(raw);
    if (typeof v === 'object' && v !== null && !Array.isArray(v)) return { stored: v as Record<string, unknown>, unreadable: null };
  } catch {
    /* reported below */
  }
  return { stored: null, unreadable: raw };
}

export function saveSettingsObject(settings: object): void {
  writeRaw(KEY_SETTINGS, JSON.stringify(settings));
}

/**
 * The server name the tray popup shows when nothing is connected. A list kept
 * in IndexedDB is non-empty by its nature, and is read only when the stored
 * selection does not already give the name.
 */
export async function rememberedServerName(): Promise<string | null> {
  try {
    const rawSubs = readRaw(KEY_SUBS);
    if (rawSubs == null) return null;
    const large = pointerTarget(rawSubs) != null;
    let subs: unknown = large ? null : JSON.parse(rawSubs);
    if (!large && (!Array.isArray(subs) || subs.length === 0)) return null;
    const rawSel = readRaw(KEY_SELECTED);
    if (rawSel != null) {
      const sel: unknown = JSON.parse(rawSel);
      const name = (sel as { name?: unknown } | null)?.name;
      if (typeof name === 'string' && name !== '') return name;
    }
    if (large) {
      const { text } = await readLargeText(KEY_SUBS);
      subs = text == null ? null : JSON.parse(text);
      if (!Array.isArray(subs) || subs.length === 0) return null;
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
