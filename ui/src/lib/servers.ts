// The server list's own rules: search, sort orders, monograms and usage bars.
import { stripLeadingEmoji } from './names';
import type { PingLookup } from './ping';
import { serverTotal } from '../api/stored-list';
import type { Profile, Subscription, SubscriptionBranding, SubscriptionUsage } from '../api/types';

/**
 * A server with its cleaned name for search and sort. The names are cleaned on
 * first use: a list of thousands is shown without waiting for them, and
 * `warmIndex` cleans the rest while the page is idle.
 */
export class IndexedServer {
  private cleanName: string | undefined;
  private lowerName: string | undefined;
  constructor(readonly profile: Profile, readonly index: number) {}
  get clean(): string {
    return (this.cleanName ??= stripLeadingEmoji(this.profile.name));
  }
  get lower(): string {
    return (this.lowerName ??= this.clean.toLowerCase());
  }
}

export function indexServers(servers: Profile[]): IndexedServer[] {
  return servers.map((profile, index) => new IndexedServer(profile, index));
}

interface IdleHooks {
  requestIdleCallback?: (run: (d: { timeRemaining(): number }) => void, o?: { timeout: number }) => number;
  cancelIdleCallback?: (id: number) => void;
}

/**
 * Cleans the names of a list a slice at a time while the page is idle, so the
 * first search does not pay for all of them. Gives a function that stops it.
 */
export function warmIndex(list: IndexedServer[]): () => void {
  const { requestIdleCallback: idle, cancelIdleCallback: cancelIdle } = globalThis as IdleHooks;
  let next = 0;
  let idleId: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const step = (left: () => number) => {
    idleId = null;
    timer = null;
    do {
      const stop = Math.min(list.length, next + 200);
      for (; next < stop; next++) void list[next].lower;
    } while (next < list.length && left() > 1);
    if (next < list.length) later();
  };
  const later = () => {
    if (idle) idleId = idle((d) => step(() => d.timeRemaining()), { timeout: 2000 });
    else timer = setTimeout(() => step(() => 0), 50);
  };
  if (list.length > 0) later();
  return () => {
    if (idleId != null) cancelIdle?.(idleId);
    if (timer != null) clearTimeout(timer);
    idleId = null;
    timer = null;
  };
}

export function matchServers(list: IndexedServer[], search: string): IndexedServer[] {
  const q = search.trim().toLowerCase();
  return q === '' ? list : list.filter((s) => s.lower.includes(q));
}

/** Queries a list's matcher keeps the answers of. */
const REMEMBERED_QUERIES = 8;

/**
 * `matchServers` over one list, remembering its last answers: a query that
 * contains an earlier one searches only that one's matches (typing on), and a
 * query asked again (a key taken back) gets the very same array back. Each
 * answer is the one `matchServers` gives, in list order.
 */
export function serverMatcher(list: IndexedServer[]): (search: string) => IndexedServer[] {
  const answers = new Map<string, IndexedServer[]>();
  return (search) => {
    const q = search.trim().toLowerCase();
    if (q === '') return list;
    const known = answers.get(q);
    if (known) {
      answers.delete(q);
      answers.set(q, known);
      return known;
    }
    let from = list;
    for (const [earlier, found] of answers) if (found.length < from.length && q.includes(earlier)) from = found;
    const found = from.filter((s) => s.lower.includes(q));
    answers.set(q, found);
    if (answers.size > REMEMBERED_QUERIES) answers.delete(answers.keys().next().value as string);
    return found;
  };
}

const ruCollator = new Intl.Collator('ru');

export function sortServers(list: IndexedServer[], order: string, subId: string, ping: PingLookup): IndexedServer[] {
  if (order === 'name') return [...list].sort((a, b) => ruCollator.compare(a.clean, b.clean) || a.index - b.index);
  if (order === 'ping') {
    const ms = (s: IndexedServer) => ping(subId, s.profile.name)?.ms ?? null;
    return list
      .map((s) => ({ s, ms: ms(s) }))
      .sort((a, b) => {
        if (a.ms == null && b.ms == null) return a.s.index - b.s.index;
        if (a.ms == null) return 1;
        if (b.ms == null) return -1;
        return a.ms - b.ms || a.s.index - b.s.index;
      })
      .map((x) => x.s);
  }
  return list;
}

export function subscriptionMonogram(title: string, branding?: SubscriptionBranding): string {
  const logo = branding?.logoText?.trim();
  if (logo) return Array.from(logo).slice(0, 2).join('').toUpperCase();
  const first = Array.from(title.trim())[0];
  return first ? first.toUpperCase() : 'T';
}

/** Used over total, capped at 100 %; without a total the bar is full. */
export function usageFill(u: SubscriptionUsage): number {
  if (!u.total) return 100;
  return Math.min(100, Math.max(0, (u.used / u.total) * 100));
}

export const SOURCE_LABELS: Record<string, string> = {
  url: 'По ссылке',
  clipboard: 'Из буфера',
  qr: 'QR-код',
  manual: 'Вставка',
};

export const sourceKey = (source: string) => (source in SOURCE_LABELS ? source : 'manual');

export function serverCount(subs: Subscription[]): string {
  const total = subs.reduce((n, s) => n + serverTotal(s.servers), 0);
  return `${total} серверов · ${subs.length}${subs.length === 1 ? ' подписка' : ' подписки'}`;
}

export const INTERVAL_CHOICES: readonly (readonly [string, string])[] = [
  ['0', 'Выключено'],
  ['6', 'Каждые 6 часов'],
  ['12', 'Каждые 12 часов'],
  ['24', 'Раз в день'],
  ['72', 'Раз в 3 дня'],
  ['168', 'Раз в неделю'],
];

/** What the edit dialog changes in a subscription. */
export interface SubscriptionEdit {
  title: string;
  updateInterval: number | null;
}

export function editResult(oldTitle: string, field: string, interval: string): SubscriptionEdit {
  const t = field.trim();
  const n = Number(interval);
  return { title: t || oldTitle, updateInterval: !Number.isFinite(n) || n === 0 ? null : n };
}
