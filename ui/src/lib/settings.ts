// The page's settings and the colour rules of its look.
import { loadSettingsObject } from '../api/storage';

export interface UiSettings {
  theme: 'auto' | 'dark' | 'light';
  connectionStyle: 'classic' | 'compact';
  accent: string;
  language: 'system' | 'ru' | 'en';
  startMinimized: boolean;
  autostart: boolean;
  autoconnect: boolean;
  reconnect: boolean;
  killswitch: boolean;
  tunMode: boolean;
  protocol: 'auto' | 'vless' | 'hysteria2';
  pingMethod: 'tcp' | 'icmp' | 'url';
  pingUrl: string;
  pingOnUpdate: boolean;
  sortOrder: 'none' | 'ping' | 'name';
  updateInterval: '12' | '24' | '72' | '168';
  dnsRemote: 'doh-cf' | 'doh-google' | 'dot-cf';
  dnsDomestic: 'yandex' | 'system';
  fakeDns: boolean;
  fragment: boolean;
  fragMode: 'tlshello' | '1-3' | 'all';
  noises: boolean;
  dohResolve: boolean;
  mux: boolean;
  lightweight: boolean;
  disconnectOnLock: boolean;
  memMonitor: boolean;
  logLevel: 'error' | 'warn' | 'info' | 'debug';
  hwid: boolean;
  encryptConfig: boolean;
  transparency: boolean;
}

/** Sets one setting; the rest stay as they are. */
export type SetSetting = <K extends keyof UiSettings>(key: K, value: UiSettings[K]) => void;

export const DEFAULT_SETTINGS: Readonly<UiSettings> = Object.freeze({
  theme: 'dark',
  connectionStyle: 'classic',
  accent: '',
  language: 'system',
  startMinimized: false,
  autostart: true,
  autoconnect: false,
  reconnect: true,
  killswitch: true,
  tunMode: true,
  protocol: 'auto',
  pingMethod: 'tcp',
  pingUrl: 'https://cp.cloudflare.com/generate_204',
  pingOnUpdate: true,
  sortOrder: 'none',
  updateInterval: '12',
  dnsRemote: 'doh-cf',
  dnsDomestic: 'yandex',
  fakeDns: false,
  fragment: false,
  fragMode: 'tlshello',
  noises: false,
  dohResolve: true,
  mux: false,
  lightweight: false,
  disconnectOnLock: false,
  memMonitor: false,
  logLevel: 'info',
  hwid: true,
  encryptConfig: true,
  transparency: true,
});

/**
 * Stored keys lie over the defaults; keys unknown to this version are kept. A
 * stored value whose type differs from its default's (a switch stored as the
 * text "no", an accent stored as a number) counts as absent.
 */
export function mergeSettings(stored: Record<string, unknown> | null): UiSettings {
  const out: Record<string, unknown> = { ...DEFAULT_SETTINGS, ...(stored ?? {}) };
  const defaults = DEFAULT_SETTINGS as unknown as Record<string, unknown>;
  for (const key of Object.keys(defaults)) {
    if (typeof out[key] !== typeof defaults[key]) out[key] = defaults[key];
  }
  return out as unknown as UiSettings;
}

export interface SettingsStart {
  settings: UiSettings;
  /** The stored text when it could not be read at all: backed up before it is replaced. */
  unreadable: string | null;
}

export function loadSettings(): SettingsStart {
  const { stored, unreadable } = loadSettingsObject();
  return { settings: mergeSettings(stored), unreadable };
}

export const ACCENT_SWATCHES: readonly (readonly [string, string])[] = [
  ['', 'Белый'],
  ['#8b8eff', 'Перивинкл'],
  ['#5b8cff', 'Синий'],
  ['#8b5cf6', 'Фиолет'],
  ['#6f9a82', 'Шалфей'],
  ['#f0786a', 'Роза'],
  ['#3fc7c2', 'Циан'],
  ['#f76ac5', 'Пинк'],
  ['#ff8c2b', 'Янтарь'],
];

export const DEFAULT_ACCENT = '#e9eaef';

/** The address switch wins over the setting; both fall back to the light accent. */
export function resolveAccent(switchValue: string | null, setting: string): string {
  if (switchValue) return `#${switchValue.replace(/^#/, '')}`;
  if (setting) return setting;
  return DEFAULT_ACCENT;
}

function parseHex(colour: string): [number, number, number] {
  let hex = colour.trim().replace(/^#/, '');
  if (hex.length === 3) hex = hex.split('').map((c) => c + c).join('');
  if (!/^[0-9a-fA-F]{6}$/.test(hex)) hex = DEFAULT_ACCENT.slice(1);
  return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)) as [number, number, number];
}

export interface AccentVariables {
  '--accent': string;
  '--accent-rgb': string;
  '--accent-grad': string;
  '--accent-ink': string;
}

export function accentVariables(colour: string): AccentVariables {
  const [r, g, b] = parseHex(colour);
  const light = [r, g, b].map((c) => Math.round(c + (255 - c) * 0.32));
  const dark = [r, g, b].map((c) => Math.round(c * (1 - 0.26)));
  const luminance = (0.299 * r + 0.587 * g + 0.114 * b) / 255;
  return {
    '--accent': colour,
    '--accent-rgb': `${r}, ${g}, ${b}`,
    '--accent-grad': `linear-gradient(135deg, rgb(${light.join(', ')}) 0%, ${colour} 55%, rgb(${dark.join(', ')}) 100%)`,
    '--accent-ink': luminance > 0.62 ? '#0a0b0d' : '#ffffff',
  };
}

export function themeAttribute(switchValue: string | null, setting: UiSettings['theme'] | string, systemDark: boolean): 'dark' | 'light' {
  if (switchValue === 'light' || switchValue === 'dark') return switchValue;
  if (setting === 'auto') return systemDark ? 'dark' : 'light';
  return setting === 'light' ? 'light' : 'dark';
}

export function glassAttribute(switchValue: string | null, transparency: boolean): string {
  if (switchValue != null) return switchValue;
  return transparency ? 'on' : 'off';
}
