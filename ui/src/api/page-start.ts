// What the page asks for before it can draw anything: which window it is and,
// for the main window, the stored list. Asked once, by whichever script runs
// first (the small early one, or the boot itself when that one did not run).
import { isInShell, shellBridge } from './bridge';
import { startLoadingSubscriptions } from './stored-list';
import { hasSwitch, TRAY_SWITCH } from './switches';

let popup: Promise<boolean> | null = null;

async function isPopupWindow(): Promise<boolean> {
  if (hasSwitch(TRAY_SWITCH)) return true;
  if (!isInShell()) return false;
  try {
    return (await shellBridge().invoke('shell:window.label')) === 'tray';
  } catch {
    return false;
  }
}

/**
 * Every face loads as soon as the style sheet has named them, rather than when
 * a layout first uses one: a stored list laid out before its faces have come
 * is laid out again, and a first layout in stand-in faces costs more than the
 * rest of the start.
 */
function loadFaces(): void {
  const load = () =>
    document.fonts?.forEach((face) => {
      if (face.status === 'unloaded') face.load().catch(() => {});
    });
  const sheets = [...document.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')];
  for (const link of sheets) if (!link.sheet) link.addEventListener('load', load, { once: true });
  load();
}

/** Whether this window is the tray popup; the main window's list is on its way once it answers. */
export function startPageStart(): Promise<boolean> {
  if (!popup && typeof document !== 'undefined') loadFaces();
  popup ??= isPopupWindow().then((tray) => {
    if (!tray) startLoadingSubscriptions();
    return tray;
  });
  return popup;
}
