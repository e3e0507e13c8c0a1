// The subscription list in storage. `vurdo.subs` is the entry point and holds
// one of three forms:
//  - a plain JSON array of subscriptions, whenever the list fits (most lists);
//  - for a list too large for local storage, an index in order of the list,
//    {"subscriptions":[…]}, each subscription as in the plain form except that
//    a long server list stands as {"indexedDb":[record keys],"count":n,"chars":c}:
//    its servers, in slices, in records of the page's IndexedDB. A change to
//    one subscription writes that subscription's entry (and its servers' records
//    when they are new), never the others';
//  - the older pointer to one IndexedDB record holding the whole list as one
//    text, which is still read and is replaced by the index on the next write.
// Records are written before the index that names them, and the index before
// anything that points into it (the selection), so a program that ends at any
// moment leaves the last list whose records were complete.
import { dbDelete, dbKeys, dbReadEach, dbWriteEach } from './page-db';
import { cleanSubscription, cleanSubscriptionList, isServer } from './stored-shapes';
import {
  initialSubscriptions, KEY_ACTIVE_SUB, KEY_SELECTED, KEY_SUBS, backupKey, pointerTarget, readLargeText, readRaw, tryWrite, writeFailure,
} from './storage';
import type { Profile, Subscription } from './types';

/** Local storage holds about 5 MiB a site, shared by every key; a plain list stays well below. */
export const PLAIN_LIMIT = 2_000_000;
/** The first slice of a long server list is short: it is all the first screen needs. */
export const FIRST_SLICE = 60;
export const SLICE = 1000;
/** Server lists up to this many characters stay in the index itself. */
const INLINE_CHARS = 32_000;
/** …as long as the index stays small. */
const INLINE_TOTAL = 400_000;
const INDEX_HEAD = '{"subscriptions":[';
const RECORD_PREFIX = `${KEY_SUBS}/`;
const OLD_RECORD_PREFIX = `${KEY_SUBS}@`;

/** Where a server list's records are, as its index entry names them. */
export interface ServerRecords {
  keys: string[];
  count: number;
  chars: number;
}

const isRecords = (v: unknown): v is ServerRecords => {
  const r = v as ServerRecords;
  return typeof v === 'object' && v !== null && Array.isArray(r.keys) && r.keys.length > 0 && r.keys.every((k) => typeof k === 'string')
    && typeof r.count === 'number' && typeof r.chars === 'number';
};
const recordsOf = (v: unknown): ServerRecords | null => {
  const o = v as { indexedDb?: unknown; count?: unknown; chars?: unknown } | null;
  if (typeof o !== 'object' || o === null || Array.isArray(o)) return null;
  const r = { keys: o.indexedDb as string[], count: o.count as number, chars: o.chars as number };
  return isRecords(r) ? r : null;
};

// Server lists are never changed in place: a list that is in storage keeps
// its records, whichever subscription object carries it (a rename copies the
// subscription, not its servers).
const stored = new WeakMap<Profile[], ServerRecords>();
// The first slice of a list whose other slices are still being read.
const partial = new WeakSet<Profile[]>();
// Each subscription's plain JSON text, kept while the object lives.
const plainTexts = new WeakMap<Subscription, string>();

// How many servers a first slice stands for.
const totals = new WeakMap<Profile[], number>();

export const isPartial = (servers: Profile[]) => partial.has(servers);

/** How many servers the list has, those of a long list still being read included. */
export const serverTotal = (servers: Profile[]): number => totals.get(servers) ?? servers.length;

function plainText(sub: Subscription): string {
  let t = plainTexts.get(sub);
  if (t === undefined) plainTexts.set(sub, (t = JSON.stringify(sub)));
  return t;
}

/** A server list's text length, counted when small, else judged from a few of its servers. */
function serversChars(servers: Profile[]): number {
  const known = stored.get(servers);
  if (known) return known.chars;
  if (servers.length <= 64) return JSON.stringify(servers).length;
  const sample = JSON.stringify(servers.slice(0, 16)).length / 16;
  return Math.ceil(sample * servers.length);
}

/** The subscription as an index entry, its servers standing as their records. */
function entryText(sub: Subscription, records: ServerRecords): string {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(sub)) {
    out[k] = k === 'servers' ? { indexedDb: records.keys, count: records.count, chars: records.chars } : v;
  }
  return JSON.stringify(out);
}

let generation = 0;
const newGeneration = () => `${Date.now().toString(36)}.${(generation++).toString(36)}`;

function sliceBounds(count: number): [number, number][] {
  const out: [number, number][] = [[0, Math.min(count, FIRST_SLICE)]];
  for (let a = FIRST_SLICE; a < count; a += SLICE) out.push([a, Math.min(count, a + SLICE)]);
  return out;
}

function sliceKeys(count: number): string[] {
  const gen = newGeneration();
  return sliceBounds(count).map((_, i) => `${RECORD_PREFIX}${gen}/${i}`);
}

/** Writes a server list into its records (`sliceKeys`); resolves once all of them are in. */
async function writeServerRecords(servers: Profile[], keys: string[]): Promise<ServerRecords> {
  const bounds = sliceBounds(servers.length);
  let chars = 0;
  await dbWriteEach(keys, (i) => {
    const text = JSON.stringify(servers.slice(bounds[i][0], bounds[i][1]));
    // The list's own text: slices joined by commas inside one pair of brackets.
    chars += text.length - 2 + (i > 0 ? 1 : 0);
    return text;
  });
  return { keys, count: servers.length, chars: chars + 2 };
}

/** The servers of one record, checked one by one; null when it is missing or not a list. */
function readSlice(text: string | undefined): { servers: Profile[]; lossy: boolean } | null {
  if (text === undefined) return null;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!Array.isArray(v)) return null;
  const servers = v.every(isServer) ? (v as Profile[]) : (v.filter(isServer) as Profile[]);
  return { servers, lossy: servers !== v };
}

// ---------------------------------------------------------------- reading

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
  /**
   * Kept in IndexedDB. Long server lists come with their first slice only;
   * `more` reads the rest, handing each whole list over as it is complete,
   * and answers the stored text to back up when part of it could not be read.
   */
  large?: boolean;
  more?: (take: (first: Profile[], whole: Profile[]) => void, wanted?: (first: Profile[]) => boolean) => Promise<string | null>;
  /** The older form, which the next write replaces. */
  migrate?: boolean;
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

export const isIndexText = (raw: string | null): raw is string => raw != null && raw.startsWith(INDEX_HEAD);

/** The record keys a stored value names (either IndexedDB form); empty for a plain value. */
export function recordsNamed(raw: string | null): string[] {
  const old = pointerTarget(raw);
  if (old != null) return [old];
  if (!isIndexText(raw)) return [];
  try {
    const v = JSON.parse(raw) as { subscriptions?: unknown };
    if (!Array.isArray(v.subscriptions)) return [];
    return v.subscriptions.flatMap((e) => recordsOf((e as { servers?: unknown } | null)?.servers)?.keys ?? []);
  } catch {
    return [];
  }
}

/**
 * Reads the index and the first slice of every long server list, which is
 * what the first screen shows; the rest comes through `more`.
 */
async function readIndex(raw: string): Promise<SubscriptionsLoad> {
  let entries: unknown;
  try {
    entries = (JSON.parse(raw) as { subscriptions?: unknown }).subscriptions;
  } catch {
    entries = undefined;
  }
  if (!Array.isArray(entries)) return { subs: initialSubscriptions(), unreadable: raw, lost: true };
  const records = entries.map((e) => recordsOf((e as { servers?: unknown } | null)?.servers));
  const firsts: (ReturnType<typeof readSlice>)[] = entries.map(() => null);
  const outside = records.flatMap((r, i) => (r ? [i] : []));
  try {
    await dbReadEach(outside.map((i) => records[i]!.keys[0]), (n, text) => (firsts[outside[n]] = readSlice(text)));
  } catch {
    return { subs: initialSubscriptions(), unreadable: raw, lost: true };
  }
  let lossy = false;
  const subs: Subscription[] = [];
  const later: { first: Profile[]; records: ServerRecords; lossy: boolean }[] = [];
  entries.forEach((entry, i) => {
    const r = records[i];
    let candidate = entry;
    if (r) {
      const first = firsts[i];
      if (!first) {
        lossy = true;
        return;
      }
      candidate = Object.fromEntries(Object.entries(entry as object).map(([k, v]) => [k, k === 'servers' ? first.servers : v]));
      if (first.lossy) lossy = true;
      if (r.keys.length > 1) {
        partial.add(first.servers);
        totals.set(first.servers, r.count);
        later.push({ first: first.servers, records: r, lossy: first.lossy });
      }
      // A list whose records say less than they should is written anew.
      if (!first.lossy) stored.set(first.servers, r);
    }
    const s = cleanSubscription(candidate);
    if (s === null || s !== candidate) lossy = true;
    if (s) subs.push(s);
  });
  const more = later.length === 0 ? undefined : async (take: (first: Profile[], whole: Profile[]) => void, wanted: (first: Profile[]) => boolean = () => true) => {
    let broken = false;
    for (const { first, records: r, lossy: firstLossy } of later) {
      // A subscription removed or refreshed meanwhile: its records may be gone already.
      if (!wanted(first)) {
        partial.delete(first);
        continue;
      }
      const parts: Profile[][] = [first];
      let lossyHere = firstLossy;
      try {
        await dbReadEach(r.keys.slice(1), (_, text) => {
          const slice = readSlice(text);
          if (!slice) throw new Error('a record of the list is missing');
          lossyHere ||= slice.lossy;
          parts.push(slice.servers);
        });
      } catch {
        lossyHere = true;
      }
      const whole = parts.length === 1 ? [...first] : ([] as Profile[]).concat(...parts);
      partial.delete(first);
      if (lossyHere) {
        broken = true;
        stored.delete(first);
      } else {
        stored.set(whole, r);
      }
      take(first, whole);
    }
    return broken ? raw : null;
  };
  if (subs.length === 0) return { subs: initialSubscriptions(), unreadable: lossy ? raw : null, lost: lossy, large: true };
  return { subs, unreadable: lossy ? raw : null, lost: false, large: true, more };
}

function readOldRecord(): Promise<SubscriptionsLoad> {
  return readLargeText(KEY_SUBS).then(({ raw: pointer, text }) =>
    text == null
      ? { subs: initialSubscriptions(), unreadable: pointer, lost: true }
      : { ...subscriptionsFromText(text), large: true, migrate: true },
  );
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
  return readStored();
}

function readStored(): SubscriptionsLoad | Promise<SubscriptionsLoad> {
  const raw = readRaw(KEY_SUBS);
  if (isIndexText(raw)) return readIndex(raw);
  if (pointerTarget(raw) != null) return readOldRecord();
  return subscriptionsFromText(raw);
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
  if (early) return;
  const raw = readRaw(KEY_SUBS);
  if (!isIndexText(raw) && pointerTarget(raw) == null) return;
  const read = readStored();
  const started: StartedLoad = { load: Promise.resolve(read), done: read instanceof Promise ? null : read };
  void started.load.then((load) => (started.done = load));
  early = started;
}

// ---------------------------------------------------------------- writing

interface Pointer {
  /** The subscription it points into; written once that one is stored. */
  subId: string;
  write: () => void;
}

/** A subscription as the stored value holds it: its text there and the records it names. */
interface Entry {
  text: () => string;
  keys: string[];
}

const plainEntry = (sub: Subscription): Entry => ({ text: () => plainText(sub), keys: [] });

function sameEntries(a: Map<string, Entry>, b: Map<string, Entry>): boolean {
  if (a.size !== b.size) return false;
  const bs = [...b];
  let i = 0;
  for (const [id, e] of a) {
    const [otherId, other] = bs[i++];
    if (id !== otherId || (e !== other && e.text() !== other.text())) return false;
  }
  return true;
}

/**
 * Keeps `vurdo.subs` in step with the list. `commit` is called in the task
 * that changes the list and writes it there: the plain list, or the index with
 * the entry of every subscription whose servers are stored. A new long server
 * list is written to its records first (`prepare` does so before the list
 * shows it); until they are in, its subscription keeps the entry it had.
 */
export class SubscriptionStore {
  private latest: Subscription[] = [];
  /** Each subscription as the stored value holds it, in its order; empty when that cannot be told (the older form). */
  private entries = new Map<string, Entry>();
  /** The ids of the subscriptions the stored value holds. */
  private storedIds = new Set<string>();
  private writing = new Map<Profile[], { keys: string[]; done: Promise<ServerRecords> }>();
  /** Lists written ahead of the change that will name them. */
  private prepared = new Map<Profile[], ServerRecords>();
  private pointers = new Map<string, Pointer>();
  private failure: Error | null = null;
  private sweep: ReturnType<typeof setTimeout> | null = null;
  private sweeping: Promise<void> = Promise.resolve();

  /** The list as read at start: what is stored until the list is written. */
  adopt(subs: Subscription[]): void {
    this.latest = subs;
    this.entries = new Map();
    this.storedIds = new Set(subs.map((s) => s.id));
    const raw = readRaw(KEY_SUBS);
    if (raw?.startsWith('[')) {
      for (const s of subs) if (!this.entries.has(s.id)) this.entries.set(s.id, plainEntry(s));
      return;
    }
    if (!isIndexText(raw)) return;
    try {
      const v = JSON.parse(raw) as { subscriptions: { id?: unknown; servers?: unknown }[] };
      for (const e of v.subscriptions) {
        if (typeof e?.id === 'string' && !this.entries.has(e.id)) {
          const text = JSON.stringify(e);
          this.entries.set(e.id, { text: () => text, keys: recordsOf(e.servers)?.keys ?? [] });
        }
      }
    } catch {
      /* nothing to keep */
    }
  }

  /** Whether the list would be kept as a plain array. */
  private fitsPlain(list: Subscription[]): boolean {
    let chars = 2;
    for (const s of list) {
      if (partial.has(s.servers)) return false;
      // A short list is serialised now: the plain form needs its text anyway.
      chars += plainTexts.get(s)?.length ?? (s.servers.length <= 64 ? plainText(s).length : serversChars(s.servers) + 400);
      if (chars > PLAIN_LIMIT) return false;
    }
    return true;
  }

  /** The server lists of `list` that live in records of their own once stored. */
  private outsideLists(list: Subscription[]): Profile[][] {
    let inline = 0;
    const out: Profile[][] = [];
    for (const s of list) {
      if (partial.has(s.servers)) continue;
      if (stored.has(s.servers) || this.writing.has(s.servers)) {
        out.push(s.servers);
        continue;
      }
      const chars = serversChars(s.servers);
      if (chars <= INLINE_CHARS && inline + chars <= INLINE_TOTAL) inline += chars;
      else out.push(s.servers);
    }
    return out;
  }

  /**
   * Writes the records of the server lists of `list` that would live outside
   * the index and are not stored yet. Resolves when they are in (at once when
   * there are none); the list can then be committed in one task.
   */
  prepare(list: Subscription[]): Promise<void> {
    if (this.fitsPlain(list)) return Promise.resolve();
    return Promise.all(this.outsideLists(list).map((servers) => this.recordsFor(servers))).then(() => {});
  }

  private recordsFor(servers: Profile[]): Promise<ServerRecords> {
    const known = stored.get(servers);
    if (known) return Promise.resolve(known);
    const under = this.writing.get(servers);
    if (under) return under.done;
    const keys = sliceKeys(servers.length);
    const done = writeServerRecords(servers, keys).then(
      (records) => {
        stored.set(servers, records);
        this.writing.delete(servers);
        // The list may have moved on since; what it holds now is written.
        if (this.latest.some((s) => s.servers === servers)) this.writeIndex();
        else this.prepared.set(servers, records);
        return records;
      },
      (e: unknown) => {
        this.writing.delete(servers);
        throw writeFailure(e);
      },
    );
    this.writing.set(servers, { keys, done });
    return done;
  }

  /**
   * Stores the list. Written before this returns whenever it can be: always
   * for a plain list, and for every change that brings no new long server
   * list. Resolves once every subscription of `list` is stored; rejects with
   * the reason when the list could not be kept (the stored list then holds
   * what it held).
   */
  commit(list: Subscription[]): Promise<void> {
    this.latest = list;
    for (const s of list) this.prepared.delete(s.servers);
    if (this.fitsPlain(list)) {
      const text = `[${list.map(plainText).join(',')}]`;
      if (text.length <= PLAIN_LIMIT && tryWrite(KEY_SUBS, text) === null) {
        this.failure = null;
        this.entries = new Map(list.map((s) => [s.id, plainEntry(s)]));
        this.storedIds = new Set(list.map((s) => s.id));
        this.afterWrite();
        return Promise.resolve();
      }
    }
    const waits = this.outsideLists(list).map((servers) => this.recordsFor(servers));
    this.writeIndex();
    if (this.failure) return Promise.reject(this.failure);
    return Promise.all(waits).then(() => {
      if (this.failure) throw this.failure;
    });
  }

  private writeIndex(): void {
    const next = new Map<string, Entry>();
    let inline = 0;
    for (const s of this.latest) {
      const records = stored.get(s.servers);
      let entry: Entry | undefined;
      if (records) {
        const text = entryText(s, records);
        entry = { text: () => text, keys: records.keys };
      } else if (!partial.has(s.servers) && !this.writing.has(s.servers)) {
        const chars = serversChars(s.servers);
        if (chars <= INLINE_CHARS && inline + chars <= INLINE_TOTAL) {
          inline += chars;
          entry = plainEntry(s);
        }
      }
      // Not storable yet: the subscription as it is stored, if it is.
      entry ??= this.entries.get(s.id);
      // A stored subscription that cannot be written again yet (the older
      // form holds it) is never dropped: the list waits for its records.
      if (!entry && this.storedIds.has(s.id)) return;
      if (entry && !next.has(s.id)) next.set(s.id, entry);
    }
    if (sameEntries(next, this.entries)) {
      this.failure = null;
      this.afterWrite();
      return;
    }
    const refused = tryWrite(KEY_SUBS, `${INDEX_HEAD}${[...next.values()].map((e) => e.text()).join(',')}]}`);
    if (refused !== null) {
      this.failure = writeFailure(refused);
      return;
    }
    this.failure = null;
    this.entries = next;
    this.storedIds = new Set(next.keys());
    this.afterWrite();
  }

  private afterWrite(): void {
    for (const [key, p] of this.pointers) {
      if (this.isStored(p.subId)) {
        this.pointers.delete(key);
        p.write();
      }
    }
    this.scheduleSweep();
  }

  /** Whether the stored list holds a subscription of this id, or the list has none at all. */
  isStored(subId: string): boolean {
    return this.storedIds.has(subId) || !this.latest.some((s) => s.id === subId);
  }

  /**
   * Writes a value that points into the list (under `key`) once the
   * subscription it names is stored; a later value for the same key replaces
   * one still waiting.
   */
  writePointer(key: string, subId: string, write: () => void): void {
    this.pointers.delete(key);
    if (this.isStored(subId)) write();
    else this.pointers.set(key, { subId, write });
  }

  /** Whether records are being written. */
  busy(): boolean {
    return this.writing.size > 0;
  }

  /** Settles once no write of records is under way. */
  async settled(): Promise<void> {
    while (this.writing.size > 0) await Promise.allSettled([...this.writing.values()].map((w) => w.done));
  }

  private scheduleSweep(): void {
    if (this.sweep != null) clearTimeout(this.sweep);
    this.sweep = setTimeout(() => {
      this.sweep = null;
      this.sweeping = this.sweeping.then(() => this.removeUnnamed()).catch(() => {});
    }, SWEEP_AFTER_MS);
  }

  /** Removes the records that neither the list, its backup, nor a write under way or ahead names. */
  async removeUnnamed(): Promise<void> {
    const keys = await dbKeys();
    // Taken after the listing, in the task that starts the removal: a write
    // begun since is in `writing` already.
    const keep = new Set([...recordsNamed(readRaw(KEY_SUBS)), ...recordsNamed(readRaw(backupKey(KEY_SUBS)))]);
    for (const w of this.writing.values()) for (const k of w.keys) keep.add(k);
    for (const r of this.prepared.values()) for (const k of r.keys) keep.add(k);
    await dbDelete(keys.filter((k) => (k.startsWith(RECORD_PREFIX) || k.startsWith(OLD_RECORD_PREFIX)) && !keep.has(k)));
  }
}

const SWEEP_AFTER_MS = 1500;

/**
 * The server name the tray popup shows when nothing is connected. A list kept
 * in IndexedDB is read only when the stored selection does not already give
 * the name, and then only the first slice of the subscription it needs.
 */
export async function rememberedServerName(): Promise<string | null> {
  try {
    const rawSubs = readRaw(KEY_SUBS);
    if (rawSubs == null) return null;
    const index = isIndexText(rawSubs);
    const old = !index && pointerTarget(rawSubs) != null;
    let subs: unknown = old ? null : index ? (JSON.parse(rawSubs) as { subscriptions?: unknown }).subscriptions : JSON.parse(rawSubs);
    if (!old && (!Array.isArray(subs) || subs.length === 0)) return null;
    const rawSel = readRaw(KEY_SELECTED);
    if (rawSel != null) {
      const sel: unknown = JSON.parse(rawSel);
      const name = (sel as { name?: unknown } | null)?.name;
      if (typeof name === 'string' && name !== '') return name;
    }
    if (old) {
      const { text } = await readLargeText(KEY_SUBS);
      subs = text == null ? null : JSON.parse(text);
      if (!Array.isArray(subs) || subs.length === 0) return null;
    }
    type Stored = { id?: unknown; servers?: unknown };
    const list = subs as Stored[];
    const count = (s: Stored) => (Array.isArray(s?.servers) ? s.servers.length : recordsOf(s?.servers)?.count ?? 0);
    const activeId = readRaw(KEY_ACTIVE_SUB);
    const sub = list.find((s) => s?.id === activeId) ?? list.find((s) => count(s) > 0) ?? list[0];
    let first: unknown = Array.isArray(sub?.servers) ? sub.servers[0] : undefined;
    const records = recordsOf(sub?.servers);
    if (records) {
      let slice: ReturnType<typeof readSlice> = null;
      await dbReadEach([records.keys[0]], (_, text) => (slice = readSlice(text)));
      first = (slice as ReturnType<typeof readSlice>)?.servers[0];
    }
    const name = (first as { name?: unknown } | undefined)?.name;
    return typeof name === 'string' ? name : null;
  } catch {
    return null;
  }
}
