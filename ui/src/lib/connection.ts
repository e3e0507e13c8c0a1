// What the main window derives from its state: labels, lines and the current picks.
import { stripLeadingEmoji } from './names';
import type { CoreState, CoreStatus, Profile, ServerSelection, Subscription } from '../api/types';

export const isLive = (state: CoreState | string) => state === 'connected' || state === 'connecting';

/** Two status answers that say the same, member for member. */
export function sameStatus(a: CoreStatus, b: CoreStatus): boolean {
  if (a === b) return true;
  const ka = Object.keys(a) as (keyof CoreStatus)[];
  return ka.length === Object.keys(b).length && ka.every((k) => Object.is(a[k], b[k]));
}

export function trayLabel(state: CoreState | string, profileName: string | null | undefined): string {
  switch (state) {
    case 'connected': {
      const name = stripLeadingEmoji(profileName ?? '');
      return name ? `Tesmir — подключено · ${name}` : 'Tesmir — подключено';
    }
    case 'connecting':
      return 'Tesmir — подключение…';
    case 'error':
      return 'Tesmir — ошибка';
    default:
      return 'Tesmir — отключено';
  }
}

export function findSelectedProfile(subs: Subscription[], sel: ServerSelection | null): Profile | null {
  if (!sel) return null;
  const sub = subs.find((s) => s.id === sel.subId);
  return sub?.servers.find((p) => p.name === sel.name) ?? null;
}

export function activeSubscription(subs: Subscription[], activeId: string | null): Subscription | null {
  return subs.find((s) => s.id === activeId) ?? subs.find((s) => s.servers.length > 0) ?? subs[0] ?? null;
}

/** The first server of the first subscription that has any. */
export function firstSelection(subs: Subscription[]): ServerSelection | null {
  const sub = subs.find((s) => s.servers.length > 0);
  return sub ? { subId: sub.id, name: sub.servers[0].name } : null;
}

export function locationLine(status: CoreStatus, selected: Profile | null): string {
  switch (status.state) {
    case 'connected':
      return status.profile_name ? stripLeadingEmoji(status.profile_name) || '—' : '—';
    case 'connecting':
      return 'устанавливаем туннель…';
    case 'error':
      return status.message || 'не удалось подключиться';
    default:
      return selected ? stripLeadingEmoji(selected.name) : 'Выберите сервер';
  }
}

export const CHIP_TEXT: Record<CoreState, string> = {
  disconnected: 'Не защищено',
  connecting: 'Подключение',
  connected: 'Защищено',
  error: 'Ошибка',
};

export const STATE_TITLE: Record<CoreState, string> = {
  disconnected: 'НЕ ЗАЩИЩЕНО',
  connecting: 'ПОДКЛЮЧЕНИЕ',
  connected: 'ЗАЩИЩЕНО',
  error: 'ОШИБКА',
};

/** A state native code may someday add falls back to the disconnected look. */
export function knownState(state: string): CoreState {
  return state === 'connected' || state === 'connecting' || state === 'error' ? state : 'disconnected';
}

export function formatUptime(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const two = (n: number) => String(n).padStart(2, '0');
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${two(m)}:${two(s % 60)}` : `${two(m)}:${two(s % 60)}`;
}

/** The new subscription replaces one of the same id and goes to the end. */
export function placeSubscription(list: Subscription[], sub: Subscription): Subscription[] {
  return [...list.filter((s) => s.id !== sub.id), sub];
}

export function replaceSubscription(list: Subscription[], id: string, make: (old: Subscription) => Subscription): Subscription[] {
  return list.map((s) => (s.id === id ? make(s) : s));
}

/** Refreshing all takes the provider's new title; refreshing one keeps the user's. */
export function mergeRefreshed(old: Subscription, fresh: Subscription, keepTitle: boolean): Subscription {
  const next: Subscription = { ...fresh, id: old.id };
  if (keepTitle) next.title = old.title;
  delete next.branding;
  if (old.branding !== undefined) next.branding = old.branding;
  return next;
}

export function notificationFor(status: CoreStatus, selected: Profile | null): string | null {
  if (status.state === 'connected' && selected) return `Подключено к ${stripLeadingEmoji(selected.name)}`;
  if (status.state === 'error' && status.message) return `Ошибка: ${status.message}`;
  return null;
}

// The made-up throughput walk of the speed graph.
export const GRAPH_W = 320;
export const GRAPH_H = 90;
export const GRAPH_SAMPLES = 48;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function stepSpeed(down: number, up: number, r: () => number = Math.random): [number, number] {
  const d = clamp(down + (r() - 0.48) * 30, 10, 132);
  const u = clamp(up + (r() - 0.48) * 12, 3, 46);
  return [d, u];
}

export function graphPoint(i: number, v: number): [number, number] {
  return [(i * GRAPH_W) / (GRAPH_SAMPLES - 1), GRAPH_H - (Math.min(v, 140) / 140) * 82 - 4];
}

const f = (n: number) => Number(n.toFixed(2));

/** Quadratic segments, each controlled by the previous sample and ending halfway to the current one. */
export function graphLine(values: number[]): string {
  if (values.length === 0) return '';
  const pts = values.map((v, i) => graphPoint(i, v));
  let d = `M${f(pts[0][0])},${f(pts[0][1])}`;
  for (let i = 1; i < pts.length; i++) {
    const [px, py] = pts[i - 1];
    const [x, y] = pts[i];
    d += ` Q${f(px)},${f(py)} ${f((px + x) / 2)},${f((py + y) / 2)}`;
  }
  return d;
}

export function graphArea(values: number[]): string {
  if (values.length === 0) return '';
  const lastX = graphPoint(values.length - 1, 0)[0];
  const midX = values.length > 1 ? (graphPoint(values.length - 2, 0)[0] + lastX) / 2 : lastX;
  return `${graphLine(values)} L${f(midX)},${GRAPH_H} L0,${GRAPH_H} Z`;
}

/** Steps done and the active one: connected all done, connecting follows the clock. */
export function stepStates(state: CoreState, index: number, count = 4): ('done' | 'active' | 'idle')[] {
  return Array.from({ length: count }, (_, i) => {
    if (state === 'connected') return 'done';
    if (state === 'connecting') return i < index ? 'done' : i === index ? 'active' : 'idle';
    return 'idle';
  });
}
