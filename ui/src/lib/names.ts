// What a server's name and outbound tell about it: flag, kind, cleaned name, transport.
import { FLAG_KEYS } from './flags';
import type { Profile } from '../api/types';

function isLeadingDecoration(cp: number): boolean {
  return (
    /\s/u.test(String.fromCodePoint(cp)) ||
    (cp >= 0x1f000 && cp <= 0x1faff) ||
    (cp >= 0x2600 && cp <= 0x27bf) ||
    (cp >= 0x2300 && cp <= 0x23ff) ||
    cp === 0xfe0f || cp === 0x200d || cp === 0x20e3
  );
}

export function stripLeadingEmoji(name: string): string {
  let i = 0;
  while (i < name.length) {
    const cp = name.codePointAt(i)!;
    if (!isLeadingDecoration(cp)) break;
    i += cp > 0xffff ? 2 : 1;
  }
  return name.slice(i).trim();
}

const RI_FIRST = 0x1f1e6;
const isRegionalIndicator = (cp: number | undefined) => cp !== undefined && cp >= RI_FIRST && cp <= 0x1f1ff;

export function countryFromFlagEmoji(name: string): string | null {
  const cps = Array.from(name.trimStart(), (c) => c.codePointAt(0)!);
  if (!isRegionalIndicator(cps[0]) || !isRegionalIndicator(cps[1])) return null;
  return String.fromCharCode(65 + cps[0] - RI_FIRST, 65 + cps[1] - RI_FIRST);
}

export const UNKNOWN_COUNTRY = '··';

const COUNTRY_WORDS: [string, (string | RegExp)[]][] = [
  ['DE', ['герман', 'german', 'deutsch', 'frankf']],
  ['NL', ['нидерланд', 'netherl', 'holland', 'dutch', 'amsterd']],
  ['FI', ['финлянд', 'finland', 'helsink']],
  ['LV', ['латви', 'latvia', 'riga']],
  ['EE', ['эстони', 'estonia', 'tallinn']],
  ['RU', ['росси', 'russia', 'moscow', 'москв', 'питер', 'spb']],
  ['US', ['сша', 'usa', 'united states', 'america']],
  ['GB', ['британ', /(?<![\p{L}\p{N}_])uk(?![\p{L}\p{N}_])/u, 'united kingdom', 'london', 'англи']],
  ['CA', ['канад', 'canada']],
  ['FR', ['франц', 'france', 'paris']],
  ['SE', ['швец', 'sweden', 'stockh']],
  ['PL', ['польш', 'poland', 'warsaw']],
  ['TR', ['турц', 'turkey', 'istanbul']],
];

export function countryFromName(name: string): string {
  const lower = name.toLowerCase();
  for (const [code, words] of COUNTRY_WORDS) {
    if (words.some((w) => (typeof w === 'string' ? lower.includes(w) : w.test(lower)))) return code;
  }
  return UNKNOWN_COUNTRY;
}

/** Lower-case two-letter code of a server, or null when its name gives none. */
export function serverCountryCode(name: string): string | null {
  const fromFlag = countryFromFlagEmoji(name);
  if (fromFlag) return fromFlag.toLowerCase();
  const fromName = countryFromName(name);
  return fromName === UNKNOWN_COUNTRY ? null : fromName.toLowerCase();
}

export function flagAssetPath(code: string | null | undefined): string | null {
  if (!code) return null;
  const key = code.toLowerCase();
  return FLAG_KEYS.has(key) ? `flags/${key}.svg` : null;
}

export type ServerKind = 'auto' | 'turbo' | 'stream' | 'games' | 'bypass' | 'lte' | 'globe';

export interface KindLook {
  tile: 'gold' | 'cyan' | 'red' | 'violet' | 'sage' | 'blue' | 'steel';
  from: string;
  to: string;
}

const KIND_WORDS: [ServerKind, string[]][] = [
  ['auto', ['авто', 'auto', 'рекоменд', 'recommend']],
  ['turbo', ['турбо', 'turbo', 'быстр', 'fast', 'speed']],
  ['stream', ['youtube', 'stream', 'видео', 'video', 'tiktok', 'netflix']],
  ['games', ['игр', 'game', 'brawl', 'discord', 'gaming']],
  ['bypass', ['обход', 'bypass', 'блокир', 'block', 'censor', 'freedom']],
  ['lte', ['лте', 'lte', '4g', '5g', 'мобиль', 'mobile']],
];

export const KIND_LOOKS: Record<ServerKind, KindLook> = {
  auto: { tile: 'gold', from: '#f6dca6', to: '#e0a23f' },
  turbo: { tile: 'cyan', from: '#7fe7e2', to: '#2bb6b0' },
  stream: { tile: 'red', from: '#f6a399', to: '#e8584a' },
  games: { tile: 'violet', from: '#b79bf8', to: '#7c4ff0' },
  bypass: { tile: 'sage', from: '#8fb8a1', to: '#4f7a63' },
  lte: { tile: 'blue', from: '#97b4fb', to: '#3f6ff0' },
  globe: { tile: 'steel', from: '#cfd4db', to: '#9aa0a8' },
};

export function serverKindFromName(name: string): ServerKind {
  const lower = name.toLowerCase();
  for (const [kind, words] of KIND_WORDS) {
    if (words.some((w) => lower.includes(w))) return kind;
  }
  return 'globe';
}

export function transportLabel(profile: Profile): string {
  const o = profile.outbound;
  if (o.kind === 'hysteria2') return 'HYSTERIA · TLS';
  const transport = o.transport === 'xhttp' ? 'XHTTP' : String(o.transport).toUpperCase();
  const security = o.tls === 'reality' ? 'REALITY' : o.tls === 'tls' ? 'TLS' : 'PLAIN';
  return `${transport} · ${security}`;
}
