// Thin wrappers over the shell's commands, events and facilities. Each one does
// nothing outside the shell; the shell modules are loaded on first use only.
import { isInShell } from './bridge';
import type { TrayStatePayload, UpdateInfo, CoreState } from './types';

const noop = () => {};

async function invokeCmd<T>(cmd: string, args?: object): Promise<T> {
  const { invoke } = await import('./shell/core');
  return invoke<T>(cmd, args);
}

async function listenTo<T>(event: string, cb: (payload: T) => void): Promise<() => void> {
  if (!isInShell()) return noop;
  const { listen } = await import('./shell/event');
  return listen<T>(event, cb);
}

async function emitEvent(event: string): Promise<void> {
  if (!isInShell()) return;
  const { emit } = await import('./shell/event');
  await emit(event);
}

export async function checkUpdate(): Promise<UpdateInfo | null> {
  if (!isInShell()) return null;
  return (await invokeCmd<UpdateInfo | null>('check_update')) ?? null;
}

export async function installUpdate(): Promise<void> {
  if (!isInShell()) return;
  await invokeCmd<void>('install_update');
}

export async function quitApp(): Promise<void> {
  if (!isInShell()) return;
  await invokeCmd<void>('quit_app');
}

export async function openMain(): Promise<void> {
  if (!isInShell()) return;
  await invokeCmd<void>('open_main');
}

/** The tray is decoration: a failure here must never disturb the page. */
export async function updateTray(state: CoreState | string, label: string): Promise<void> {
  if (!isInShell()) return;
  try {
    await invokeCmd<void>('update_tray', { state, label });
  } catch {
    /* ignored */
  }
}

export async function minimizeWindow(): Promise<void> {
  if (!isInShell()) return;
  const w = await import('./shell/window');
  await w.minimize();
}

export async function toggleMaximizeWindow(): Promise<void> {
  if (!isInShell()) return;
  const w = await import('./shell/window');
  await w.toggleMaximize();
}

export async function closeWindow(): Promise<void> {
  if (!isInShell()) return;
  const w = await import('./shell/window');
  await w.close();
}

export async function startDraggingWindow(): Promise<void> {
  if (!isInShell()) return;
  const w = await import('./shell/window');
  await w.startDragging();
}

export const emitTrayConnect = () => emitEvent('tray-connect');
export const emitTrayDisconnect = () => emitEvent('tray-disconnect');

export const onUpdateAvailable = (cb: (info: UpdateInfo) => void) => listenTo<UpdateInfo>('update-available', cb);
export const onTrayConnect = (cb: () => void) => listenTo<unknown>('tray-connect', () => cb());
export const onTrayDisconnect = (cb: () => void) => listenTo<unknown>('tray-disconnect', () => cb());
export const onTrayState = (cb: (p: TrayStatePayload) => void) => listenTo<TrayStatePayload>('tray-state', cb);
export const onGlobalShortcut = (cb: (payload: unknown) => void) => listenTo<unknown>('global-shortcut', cb);

export async function setAutostart(on: boolean): Promise<void> {
  if (!isInShell()) return;
  const a = await import('./shell/autostart');
  await (on ? a.enable() : a.disable());
}

export async function sendNotification(title: string, body: string): Promise<void> {
  if (!isInShell()) return;
  const n = await import('./shell/notification');
  await n.sendNotification(title, body);
}

export async function openExternal(url: string): Promise<void> {
  if (!isInShell()) return;
  const o = await import('./shell/opener');
  await o.openUrl(url);
}

export async function readClipboardText(): Promise<string> {
  if (isInShell()) {
    try {
      const c = await import('./shell/clipboard');
      const t = await c.readText();
      return typeof t === 'string' ? t : '';
    } catch {
      return '';
    }
  }
  try {
    return (await navigator.clipboard.readText()) ?? '';
  } catch {
    return '';
  }
}
