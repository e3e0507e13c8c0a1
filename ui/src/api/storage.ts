// The page's storage: values under keys beginning "vurdo." in the web view's
// local storage, and what is too large for it (long server lists, see
// stored-list.ts, and the large values below) in the page's IndexedDB, the
// key in local storage holding what points there.
import { isInShell } from './bridge';
import { EMPTY_SWITCH, hasSwitch } from './switches';
import { sampleSubscriptions } from './preview-data';
import { dbDelete, dbGetText, dbKeys, dbPutText } from './page-db';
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

export function readRaw(key: string): string | null {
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

let lastWrite: number | null = null;
let writes = 0;

/** How many writes the page has made to local storage. */
export const writeCount = () => writes;

/** The storage's own refusal (a full quota, a disabled storage), or null when written. */
export function tryWrite(key: string, value: string): unknown {
  try {
    store().setItem(key, value);
    lastWrite = performance.now();
    writes++;
    return null;
  } catch (e) {
    return e ?? new Error('write refused');
  }
}

/** Milliseconds since the page last wrote to local storage; null when it has not. */
export const sinceLastWrite = (): number | null => (lastWrite == null ? null : performance.now() - lastWrite);

const reason = (e: unknown) => (e instanceof Error || e instanceof DOMException ? e.message || e.name : String(e));

/** A refusal as the error the page shows. */
export const writeFailure = (e: unknown): Error => (e instanceof Error && !(e instanceof DOMException) ? e : new Error(reason(e)));

// Large values (backups of unreadable ones, and the subscription list as an
// older page kept it). Local storage holds about 5 MiB a site (WebKit refuses
// a value of 2.6 M characters), shared by every key; a value beyond
// TEXT_LIMIT, or one local storage refuses, goes to the page's IndexedDB
// instead and the key holds a small pointer to it: {"indexedDb": record key,
// "chars": length}. Each large write goes to a fresh record and the pointer
// moves only once that record is complete: a crash or a refused write leaves
// the previous value whole.
const TEXT_LIMIT = 2_000_000;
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
  if (text.length <= TEXT_LIMIT && tryWrite(key, text) === null) {
    if (wasPointer) await dropStaleRecords(key).catch(() => {});
    return;
  }
  const record = `${key}@${Date.now().toString(36)}.${(recordSeq++).toString(36)}`;
  try {
    await dbPutText(record, text);
  } catch (e) {
    throw new Error(reason(e), { cause: e });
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
  if (!queue.busy) {
    const running = drain(key, queue);
    draining.add(running);
    void running.finally(() => draining.delete(running));
  }
  return done;
}

const draining = new Set<Promise<void>>();

/** Settles once no large write is under way. */
export async function largeWritesSettled(): Promise<void> {
  while (draining.size > 0) await Promise.allSettled([...draining]);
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
    const refused = tryWrite(KEY_HWID, id);
    if (refused !== null) throw refused;
    return id;
  } catch {
    return FALLBACK_DEVICE_ID;
  }
}

export function initialSubscriptions(): Subscription[] {
  if (isInShell()) return [];
  return hasSwitch(EMPTY_SWITCH) ? [] : sampleSubscriptions();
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
