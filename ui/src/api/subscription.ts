// Subscription download and import.
import { getDeviceId } from './storage';
import type { ParseSubResult, Subscription, SubscriptionUsage } from './types';

export interface FetchedSubscription {
  body: string;
  headers: [string, string][];
}

/** The identification headers providers expect, in this exact order. */
export function subscriptionRequestHeaders(): [string, string][] {
  return [
    ['User-Agent', 'Happ/3.3.0 (Tesmir)'],
    ['X-Hwid', getDeviceId()],
    ['X-Device-OS', 'windows'],
    ['X-Ver-OS', '10'],
    ['X-Device-Model', 'Tesmir Desktop'],
  ];
}

/** The status code is deliberately not looked at: an error page imports as an empty body. */
export async function fetchSubscription(url: string): Promise<FetchedSubscription> {
  const { httpGet } = await import('./shell/http');
  const res = await httpGet(url, subscriptionRequestHeaders());
  return { body: typeof res?.body === 'string' ? res.body : '', headers: Array.isArray(res?.headers) ? res.headers : [] };
}

export function headerValue(headers: [string, string][], name: string): string | null {
  const want = name.toLowerCase();
  for (const h of headers) {
    if (Array.isArray(h) && typeof h[0] === 'string' && h[0].toLowerCase() === want) return String(h[1] ?? '');
  }
  return null;
}

const BASE64_SHAPE = /^[A-Za-z0-9+/]*={0,2}$/;

export function decodeProfileTitle(header: string | null | undefined): string | null {
  if (header == null || header === '') return null;
  const h = header.trim();
  if (h.length >= 8 && h.length % 4 === 0 && BASE64_SHAPE.test(h)) {
    try {
      const bin = atob(h);
      const bytes = Uint8Array.from(bin, (ch) => ch.charCodeAt(0));
      const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
      if (text !== '' && !text.includes('\uFFFD') && /\p{L}/u.test(text)) return text;
    } catch {
      /* not Base64 of UTF-8 after all: the header is the title */
    }
  }
  return h;
}

export type SubscriptionFormat = 'clash' | 'xray' | 'auto';

export function detectSubscriptionFormat(body: string): SubscriptionFormat {
  const t = body.trim();
  if (t.startsWith('proxies:') || /[\r\n]proxies:/.test(t)) return 'clash';
  if (t.startsWith('[') || t.startsWith('{')) return 'xray';
  return 'auto';
}

export function parseUpdateInterval(header: string | null): number | null {
  if (header == null) return null;
  const n = parseInt(header, 10);
  return Number.isNaN(n) || n === 0 ? null : n;
}

export function isAddress(text: string): boolean {
  return /^https?:\/\//i.test(text);
}

export const NO_SERVERS_MESSAGE = 'в подписке нет серверов';

export interface ImportDeps {
  download(url: string): Promise<FetchedSubscription>;
  parseSub(args: { body: string; userinfo: string | null; format: SubscriptionFormat }): Promise<ParseSubResult>;
  now(): number;
}

export async function importSubscription(text: string, source: string, deps: ImportDeps): Promise<Subscription> {
  const t = text.trim();
  let body = t;
  let url: string | null = null;
  let title = 'Импортировано';
  let usageHeader: string | null = null;
  let updateInterval: number | null = null;
  let webPageUrl: string | null = null;
  if (isAddress(t)) {
    url = t;
    const res = await deps.download(t);
    body = res.body;
    usageHeader = headerValue(res.headers, 'subscription-userinfo');
    const decoded = decodeProfileTitle(headerValue(res.headers, 'profile-title'));
    if (decoded != null) title = decoded;
    updateInterval = parseUpdateInterval(headerValue(res.headers, 'profile-update-interval'));
    webPageUrl = headerValue(res.headers, 'profile-web-page-url');
  }
  const format = detectSubscriptionFormat(body);
  const result = await deps.parseSub({ body, userinfo: usageHeader, format });
  const servers = Array.isArray(result?.servers) ? result.servers : [];
  if (servers.length === 0) throw new Error(NO_SERVERS_MESSAGE);
  const now = deps.now();
  return {
    id: url ?? `manual-${now}`,
    title,
    url,
    source,
    userinfo: (result.userinfo as SubscriptionUsage | null | undefined) ?? null,
    updateInterval,
    webPageUrl,
    servers,
    updatedAt: now,
    collapsed: false,
  };
}
