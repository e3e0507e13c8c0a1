// What a stored subscription list must look like before the views see it. A value
// written by an older page, a crash or a hand edit may hold anything; each element
// is checked and only what is broken is dropped, so one bad entry never takes the
// good ones with it. Elements that are sound are kept as the very same objects.
import type { Profile, Subscription, SubscriptionBranding, SubscriptionUsage } from './types';

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === 'string';
const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const textOrNull = (v: unknown) => v === null || isText(v);
const numOrNull = (v: unknown) => v === null || isNum(v);

export const DEFAULT_TITLE = 'Импортировано';

export function isServer(v: unknown): v is Profile {
  return isObj(v) && isText(v.name) && isObj(v.outbound);
}

function isUsage(v: unknown): v is SubscriptionUsage {
  return isObj(v) && isNum(v.used) && numOrNull(v.total ?? null) && numOrNull(v.expire ?? null);
}

const BRANDING_TEXTS = ['logoText', 'accent', 'description', 'premiumUrl'];
const BANNER_TEXTS = ['text', 'buttonText', 'buttonUrl', 'bgColor', 'buttonColor'];

const isLink = (l: unknown) => isObj(l) && isText(l.label) && isText(l.url) && (l.icon === undefined || isText(l.icon));
const textsSound = (o: Obj, keys: string[]) => keys.every((k) => o[k] === undefined || isText(o[k]));

function isSoundBranding(b: Obj): boolean {
  return (
    textsSound(b, BRANDING_TEXTS) &&
    (b.banner === undefined || (isObj(b.banner) && textsSound(b.banner, BANNER_TEXTS))) &&
    (b.links === undefined || (Array.isArray(b.links) && b.links.every(isLink)))
  );
}

/** The branding members the cards can show safely, the rest left out. */
function cleanBranding(b: Obj): SubscriptionBranding {
  const out: Obj = {};
  for (const [k, val] of Object.entries(b)) {
    if (BRANDING_TEXTS.includes(k)) {
      if (isText(val)) out[k] = val;
    } else if (k === 'banner') {
      if (isObj(val)) out.banner = Object.fromEntries(Object.entries(val).filter(([bk, bv]) => !BANNER_TEXTS.includes(bk) || isText(bv)));
    } else if (k === 'links') {
      if (Array.isArray(val)) out.links = val.filter(isLink);
    } else {
      out[k] = val;
    }
  }
  return out as SubscriptionBranding;
}

/**
 * A subscription needs a text id and a list of servers; without them it is dropped.
 * Its other members fall back to their defaults when their type is wrong, and
 * servers without a text name or an outbound are dropped from its list.
 */
export function cleanSubscription(v: unknown): Subscription | null {
  if (!isObj(v) || !isText(v.id) || !Array.isArray(v.servers)) return null;
  const fixes: Obj = {};
  const servers = v.servers.every(isServer) ? v.servers : v.servers.filter(isServer);
  if (servers !== v.servers) fixes.servers = servers;
  if (!isText(v.title)) fixes.title = DEFAULT_TITLE;
  if (!textOrNull(v.url ?? null)) fixes.url = null;
  if (v.source !== undefined && !isText(v.source)) fixes.source = 'manual';
  if (v.userinfo != null && !isUsage(v.userinfo)) fixes.userinfo = null;
  if (!numOrNull(v.updateInterval ?? null)) fixes.updateInterval = null;
  if (!textOrNull(v.webPageUrl ?? null)) fixes.webPageUrl = null;
  if (v.updatedAt !== undefined && !isNum(v.updatedAt)) fixes.updatedAt = 0;
  if (v.collapsed !== undefined && typeof v.collapsed !== 'boolean') fixes.collapsed = false;
  let dropBranding = false;
  if (v.branding !== undefined) {
    if (!isObj(v.branding)) dropBranding = true;
    else if (!isSoundBranding(v.branding)) fixes.branding = cleanBranding(v.branding);
  }
  if (Object.keys(fixes).length === 0 && !dropBranding) return v as unknown as Subscription;
  // Spreading keeps every member in its place; a fixed one keeps its position too.
  const out: Obj = { ...v, ...fixes };
  if (dropBranding) delete out.branding;
  return out as unknown as Subscription;
}

export interface CleanedList {
  subs: Subscription[];
  /** Something stored was dropped or replaced: the stored text says more than the list. */
  lossy: boolean;
}

/** null when the value is not a list at all. */
export function cleanSubscriptionList(v: unknown): CleanedList | null {
  if (!Array.isArray(v)) return null;
  const subs: Subscription[] = [];
  let lossy = false;
  for (const item of v) {
    const s = cleanSubscription(item);
    if (s === null || s !== item) lossy = true;
    if (s) subs.push(s);
  }
  return { subs, lossy };
}
