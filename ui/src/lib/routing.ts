// Pure rules of the routing view.

export type RouteMode = 'vpn' | 'direct' | 'block';

export interface RoutingApp {
  id: string;
  name: string;
  path?: string;
  mode: RouteMode;
}

export const INITIAL_APPS: readonly RoutingApp[] = [
  { id: 'chrome', name: 'Google Chrome', path: 'C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe', mode: 'vpn' },
  { id: 'telegram', name: 'Telegram', path: 'C:\\Users\\User\\AppData\\Roaming\\Telegram Desktop\\Telegram.exe', mode: 'vpn' },
  { id: 'discord', name: 'Discord', path: 'C:\\Users\\User\\AppData\\Local\\Discord\\app-1.0\\Discord.exe', mode: 'vpn' },
  { id: 'steam', name: 'Steam', path: 'C:\\Program Files (x86)\\Steam\\steam.exe', mode: 'direct' },
  { id: 'spotify', name: 'Spotify', path: 'C:\\Users\\User\\AppData\\Roaming\\Spotify\\Spotify.exe', mode: 'direct' },
  { id: 'office', name: 'Microsoft Word', path: 'C:\\Program Files\\Microsoft Office\\root\\Office16\\WINWORD.EXE', mode: 'direct' },
  { id: 'bank', name: 'Банк-клиент', mode: 'block' },
];

export const KNOWN_PROGRAMS: readonly { name: string; path: string }[] = [
  { name: 'Microsoft Edge', path: 'C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe' },
  { name: 'Mozilla Firefox', path: 'C:\\Program Files\\Mozilla Firefox\\firefox.exe' },
  { name: 'Visual Studio Code', path: 'C:\\Users\\User\\AppData\\Local\\Programs\\Microsoft VS Code\\Code.exe' },
  { name: 'qBittorrent', path: 'C:\\Program Files\\qBittorrent\\qbittorrent.exe' },
  { name: 'OBS Studio', path: 'C:\\Program Files\\obs-studio\\bin\\64bit\\obs64.exe' },
  { name: 'Epic Games Launcher', path: 'C:\\Program Files (x86)\\Epic Games\\Launcher\\Portal\\Binaries\\Win64\\EpicGamesLauncher.exe' },
  { name: 'WhatsApp', path: 'C:\\Users\\User\\AppData\\Local\\WhatsApp\\WhatsApp.exe' },
  { name: 'Zoom', path: 'C:\\Users\\User\\AppData\\Roaming\\Zoom\\bin\\Zoom.exe' },
  { name: 'Yandex Browser', path: 'C:\\Users\\User\\AppData\\Local\\Yandex\\YandexBrowser\\Application\\browser.exe' },
  { name: 'Battle.net', path: 'C:\\Program Files (x86)\\Battle.net\\Battle.net.exe' },
  { name: 'VLC', path: 'C:\\Program Files\\VideoLAN\\VLC\\vlc.exe' },
  { name: 'Opera', path: 'C:\\Users\\User\\AppData\\Local\\Programs\\Opera\\opera.exe' },
];

export const INITIAL_RULES = {
  vpn: ['geosite:youtube', 'geosite:telegram', 'netflix.com'],
  direct: ['geosite:ru', 'geoip:ru', 'gosuslugi.ru'],
  block: ['geosite:category-ads-all'],
} as const;

export function appIdFromName(name: string): string {
  return `${name.toLowerCase().replace(/[^a-z0-9]+/g, '-')}-${name.length}`;
}

export function appNameFromPath(path: string): string {
  const parts = path.trim().split(/[\\/]/);
  const last = (parts[parts.length - 1] ?? '').replace(/\.exe$/i, '');
  return last.charAt(0).toUpperCase() + last.slice(1);
}

/** Appends the program unless a row with the same id is there already. */
export function addApp(apps: readonly RoutingApp[], name: string, path?: string): RoutingApp[] {
  const id = appIdFromName(name);
  if (apps.some((a) => a.id === id)) return [...apps];
  return [...apps, { id, name, ...(path ? { path } : {}), mode: 'vpn' }];
}

export function pickablePrograms(taken: ReadonlySet<string>, search: string) {
  const q = search.toLowerCase();
  return KNOWN_PROGRAMS.filter((p) => !taken.has(p.name.toLowerCase()) && p.name.toLowerCase().includes(q));
}

export function addRule(list: readonly string[], text: string): string[] {
  const t = text.trim();
  return t === '' || list.includes(t) ? [...list] : [...list, t];
}

export function removeRule(list: readonly string[], entry: string): string[] {
  return list.filter((e) => e !== entry);
}

export function monogram(name: string): string {
  const clean = name.replace(/[^a-zA-Zа-яА-Я0-9 ]/g, '').trim();
  return clean ? clean.charAt(0).toUpperCase() : '?';
}

const AVATAR_CLASSES = ['av--gold', 'av--blue', 'av--violet', 'av--sage', 'av--red', 'av--cyan'] as const;

export function avatarClass(name: string): string {
  let h = 0;
  for (const ch of name) h = (Math.imul(h, 31) + ch.charCodeAt(0)) >>> 0;
  return AVATAR_CLASSES[h % 6];
}
