// Simulated latency: nothing is measured, the figure comes from the name's hash,
// a per-method offset and a little jitter, so a server keeps its band.
import type { Subscription } from '../api/types';

export type PingMethod = 'tcp' | 'icmp' | 'url' | string;

export interface PingEntry {
  state: 'measuring' | 'done';
  ms: number | null;
}

/** How a view reads one server's entry: by its subscription's id and its name. */
export type PingLookup = (subId: string, name: string) => PingEntry | undefined;

export function nameHash(name: string): number {
  let h = 0;
  for (const ch of name) h = (Math.imul(h, 31) + ch.charCodeAt(0)) >>> 0;
  return h;
}

export function pingBase(name: string, method: PingMethod): number {
  const base = 26 + (nameHash(name) % 128);
  if (method === 'icmp') return base - 9;
  if (method === 'url') return base + 34;
  return base;
}

export function simulatedPing(name: string, method: PingMethod, random: () => number = Math.random): number {
  const jitter = Math.round((random() - 0.5) * 12);
  return Math.max(8, pingBase(name, method) + jitter);
}

export type LatencyQuality = 'good' | 'mid' | 'bad';

export function latencyQuality(ms: number | null | undefined): LatencyQuality | null {
  if (ms == null) return null;
  if (ms < 80) return 'good';
  if (ms < 140) return 'mid';
  return 'bad';
}

export const pingKey = (subId: string, name: string) => `${subId}::${name}`;

const MEASURING: PingEntry = { state: 'measuring', ms: null };

const nextFrame = (run: () => void): void => {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(run);
  else setTimeout(run, 16);
};

/**
 * The latency table, kept outside the views: a row listens to its own entry
 * only, and listeners hear of changes once a frame, however many came in it.
 * A hidden page draws no frames, so it hears of them when it is shown again.
 */
export class PingStore {
  private entries = new Map<string, PingEntry>();
  private rows = new Map<string, Set<() => void>>();
  private all = new Set<() => void>();
  private dirty = new Set<string>();
  private everyRow = false;
  private pending = false;
  private measuringAll = false;
  private version = 0;
  private figuresAt = 0;
  private figuresNow: PingLookup = (subId, name) => this.get(subId, name);
  // The servers a ripple has still to measure, by subscription id: they read
  // as measuring without an entry each, so a ripple over tens of thousands of
  // servers starts at once.
  private waiting: Map<string, Set<string>> | null = null;

  constructor(private readonly frame: (run: () => void) => void = nextFrame) {}

  get = (subId: string, name: string): PingEntry | undefined =>
    this.isWaiting(subId, name) ? MEASURING : this.entries.get(pingKey(subId, name));
  isMeasuringAll = (): boolean => this.measuringAll;
  /** The same lookup always: for views that read the figures but follow rows of their own. */
  lookup = (): PingLookup => this.get;
  /**
   * A lookup that is a new function after every frame that brought a change,
   * for views that sort by the figures.
   */
  figures = (): PingLookup => {
    if (this.figuresAt !== this.version) {
      this.figuresAt = this.version;
      this.figuresNow = (subId, name) => this.get(subId, name);
    }
    return this.figuresNow;
  };

  set(subId: string, name: string, entry: PingEntry): void {
    const key = pingKey(subId, name);
    this.entries.set(key, entry);
    this.waiting?.get(subId)?.delete(name);
    this.dirty.add(key);
    this.schedule();
  }

  /** Every server named is measuring until its entry is set; the map is the store's from now on. */
  waitFor(names: Map<string, Set<string>> | null): void {
    this.waiting = names;
    this.everyRow = true;
    this.schedule();
  }

  /** Whether a ripple has the server still to measure. */
  isWaiting(subId: string, name: string): boolean {
    return this.waiting?.get(subId)?.has(name) ?? false;
  }

  /** The servers a ripple has still to measure. */
  waitingNames(): Map<string, Set<string>> | null {
    return this.waiting;
  }

  setMeasuringAll(on: boolean): void {
    if (this.measuringAll === on) return;
    this.measuringAll = on;
    this.schedule();
  }

  subscribeRow = (key: string, listener: () => void): (() => void) => {
    let set = this.rows.get(key);
    if (!set) this.rows.set(key, (set = new Set()));
    set.add(listener);
    return () => {
      set.delete(listener);
      if (set.size === 0 && this.rows.get(key) === set) this.rows.delete(key);
    };
  };

  subscribe = (listener: () => void): (() => void) => {
    this.all.add(listener);
    return () => this.all.delete(listener);
  };

  private schedule() {
    if (this.pending) return;
    this.pending = true;
    this.frame(() => this.flush());
  }

  private flush() {
    this.pending = false;
    this.version += 1;
    const dirty = this.dirty;
    this.dirty = new Set();
    if (this.everyRow) {
      this.everyRow = false;
      for (const set of [...this.rows.values()]) set.forEach((l) => l());
    } else {
      for (const key of dirty) this.rows.get(key)?.forEach((l) => l());
    }
    this.all.forEach((l) => l());
  }
}

export interface MeterOptions {
  method(): PingMethod;
  random?: () => number;
  now?: () => number;
  /** Whether the page is shown; a hidden page wakes for nothing and catches up in `resume`. */
  shown?: () => boolean;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

interface Job {
  due: number;
  subId: string;
  name: string;
  /** The ripple it belongs to; 0 for a server measured on its own. */
  ripple: number;
}

/**
 * A ripple's servers in list order. Server i is due 200 + i × 110 ms after the
 * start and up to 200 ms more; its job joins the queue only once no job in it
 * can come later, so the queue stays a few jobs long however long the list.
 */
interface Ripple {
  id: number;
  start: number;
  /** The list as it was at the start; its servers are measured in order. */
  subs: Subscription[];
  /** The next server whose job has not joined the queue: its place in all, its subscription, its place there. */
  next: number;
  sub: number;
  server: number;
  /** Jobs of this ripple not finished yet. */
  left: number;
}

/** A binary min-heap of jobs by due time; a sorted array is one already. */
class JobQueue {
  items: Job[] = [];
  get size() {
    return this.items.length;
  }
  peek(): Job | undefined {
    return this.items[0];
  }
  replaceAll(jobs: Job[]) {
    this.items = jobs.sort((a, b) => a.due - b.due);
  }
  push(job: Job) {
    const a = this.items;
    a.push(job);
    let i = a.length - 1;
    while (i > 0) {
      const up = (i - 1) >> 1;
      if (a[up].due <= a[i].due) break;
      [a[up], a[i]] = [a[i], a[up]];
      i = up;
    }
  }
  pop(): Job | undefined {
    const a = this.items;
    const top = a[0];
    const last = a.pop();
    if (a.length > 0 && last) {
      a[0] = last;
      let i = 0;
      for (;;) {
        const l = 2 * i + 1;
        const r = l + 1;
        let m = i;
        if (l < a.length && a[l].due < a[m].due) m = l;
        if (r < a.length && a[r].due < a[m].due) m = r;
        if (m === i) break;
        [a[m], a[i]] = [a[i], a[m]];
        i = m;
      }
    }
    return top;
  }
}

/**
 * Runs the simulated measurements with a single timer, armed for the next
 * figure due, however many servers wait: measuring all of 20,000 servers is
 * one queue, not 20,000 timers.
 */
export class LatencyMeter {
  private queue = new JobQueue();
  private timer: unknown = null;
  private armedFor = Infinity;
  private ripple = 0;
  private current: Ripple | null = null;
  private readonly random: () => number;
  private readonly now: () => number;
  private readonly setTimer: (run: () => void, ms: number) => unknown;
  private readonly clearTimer: (timer: unknown) => void;
  private readonly shown: () => boolean;

  constructor(private readonly store: PingStore, private readonly options: MeterOptions) {
    this.shown = options.shown ?? (() => true);
    this.random = options.random ?? Math.random;
    this.now = options.now ?? Date.now;
    this.setTimer = options.setTimer ?? ((run, ms) => setTimeout(run, ms));
    this.clearTimer = options.clearTimer ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>));
  }

  /** One server: measuring now, its figure 300 to 900 ms later. */
  pingServer(subId: string, name: string): void {
    this.store.set(subId, name, MEASURING);
    this.queue.push({ due: this.now() + 300 + this.random() * 600, subId, name, ripple: 0 });
    this.arm();
  }

  /**
   * Every server in list order: all measuring now, server i done after
   * 200 + i × 110 ms and up to 200 ms more, so the figures ripple down the
   * list. A ripple still running gives way to this one.
   */
  pingAllServers(subscriptions: Subscription[]): void {
    const waiting = new Map<string, Set<string>>();
    let count = 0;
    for (const s of subscriptions) {
      let set = waiting.get(s.id);
      if (!set) waiting.set(s.id, (set = new Set()));
      for (const p of s.servers) set.add(p.name);
      count += s.servers.length;
    }
    if (count === 0) return;
    const old = this.store.waitingNames();
    if (old) {
      // A server the new ripple does not measure again (it was removed) gets
      // its figure now rather than a spinner that never stops.
      for (const [subId, left] of old) {
        for (const name of left) if (!waiting.get(subId)?.has(name)) this.finish(subId, name);
      }
    }
    this.ripple += 1;
    this.current = { id: this.ripple, start: this.now(), subs: subscriptions, next: 0, sub: 0, server: 0, left: count };
    this.queue.replaceAll(this.queue.items.filter((job) => job.ripple === 0));
    this.store.setMeasuringAll(true);
    this.store.waitFor(waiting);
    this.arm(true);
  }

  /** Moves the current ripple's jobs into the queue as far as one could be due before any queued one. */
  private feed() {
    const r = this.current;
    if (!r) return;
    for (;;) {
      while (r.sub < r.subs.length && r.server >= r.subs[r.sub].servers.length) {
        r.sub += 1;
        r.server = 0;
      }
      if (r.sub >= r.subs.length) return;
      const earliest = r.start + 200 + r.next * 110;
      const head = this.queue.peek();
      if (head && head.due < earliest) return;
      const sub = r.subs[r.sub];
      this.queue.push({ due: earliest + this.random() * 200, subId: sub.id, name: sub.servers[r.server].name, ripple: r.id });
      r.server += 1;
      r.next += 1;
    }
  }

  /** The page is shown again: every figure due by now at once, then on as before. */
  resume(): void {
    if (this.timer == null && this.queue.size > 0) this.run();
  }

  stop(): void {
    if (this.timer != null) this.clearTimer(this.timer);
    this.timer = null;
    this.armedFor = Infinity;
    this.queue.replaceAll([]);
    this.current = null;
  }

  private finish(subId: string, name: string) {
    this.store.set(subId, name, { state: 'done', ms: simulatedPing(name, this.options.method(), this.random) });
  }

  private run = () => {
    this.timer = null;
    this.armedFor = Infinity;
    const now = this.now();
    this.feed();
    for (let job = this.queue.peek(); job && job.due <= now; job = this.queue.peek()) {
      this.queue.pop();
      this.finish(job.subId, job.name);
      const r = this.current;
      if (r && job.ripple === r.id) {
        r.left -= 1;
        if (r.left === 0) {
          this.current = null;
          this.store.waitFor(null);
          this.store.setMeasuringAll(false);
        }
      }
      this.feed();
    }
    this.arm();
  };

  private arm(renew = false) {
    this.feed();
    const next = this.queue.peek();
    if (this.timer != null && (renew || !next || next.due < this.armedFor)) {
      this.clearTimer(this.timer);
      this.timer = null;
      this.armedFor = Infinity;
    }
    if (!next || this.timer != null || !this.shown()) return;
    this.armedFor = next.due;
    this.timer = this.setTimer(this.run, Math.max(0, next.due - this.now()));
  }
}
