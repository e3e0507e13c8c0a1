// Simulated latency: nothing is measured, the figure comes from the name's hash,
// a per-method offset and a little jitter, so a server keeps its band.
import type { Subscription } from '../api/types';

export type PingMethod = 'tcp' | 'icmp' | 'url' | string;

export interface PingEntry {
  state: 'measuring' | 'done';
  ms: number | null;
}

export type PingTable = Record<string, PingEntry>;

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

/** What the measuring functions need from the owner of the latency table. */
export interface PingContext {
  update(change: (table: PingTable) => PingTable): void;
  method(): PingMethod;
  setMeasuringAll(on: boolean): void;
  random?: () => number;
  schedule?: (run: () => void, ms: number) => void;
}

const MEASURING: PingEntry = { state: 'measuring', ms: null };

function finish(ctx: PingContext, key: string, name: string) {
  const ms = simulatedPing(name, ctx.method(), ctx.random ?? Math.random);
  ctx.update((t) => ({ ...t, [key]: { state: 'done', ms } }));
}

export function pingServer(ctx: PingContext, subId: string, name: string): void {
  const random = ctx.random ?? Math.random;
  const schedule = ctx.schedule ?? ((run, ms) => void setTimeout(run, ms));
  const key = pingKey(subId, name);
  ctx.update((t) => ({ ...t, [key]: MEASURING }));
  schedule(() => finish(ctx, key, name), 300 + random() * 600);
}

export function pingAllServers(ctx: PingContext, subscriptions: Subscription[]): void {
  const random = ctx.random ?? Math.random;
  const schedule = ctx.schedule ?? ((run, ms) => void setTimeout(run, ms));
  const targets = subscriptions.flatMap((s) => s.servers.map((p) => ({ key: pingKey(s.id, p.name), name: p.name })));
  if (targets.length === 0) return;
  ctx.setMeasuringAll(true);
  ctx.update((t) => {
    const next = { ...t };
    for (const { key } of targets) next[key] = MEASURING;
    return next;
  });
  let left = targets.length;
  targets.forEach(({ key, name }, i) => {
    schedule(() => {
      finish(ctx, key, name);
      left -= 1;
      if (left === 0) ctx.setMeasuringAll(false);
    }, 200 + i * 110 + random() * 200);
  });
}
