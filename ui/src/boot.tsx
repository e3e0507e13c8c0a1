import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { isInShell } from './api/bridge';
import { currentWindowLabel } from './api/native';
import { startLoadingSubscriptions } from './api/storage';
import { hasSwitch, NATIVE_SWITCH, TRAY_SWITCH } from './api/switches';
import { MainApp } from './MainApp';
import { TrayPopup } from './TrayPopup';

async function isPopupWindow(): Promise<boolean> {
  if (hasSwitch(TRAY_SWITCH)) return true;
  if (!isInShell()) return false;
  try {
    return (await currentWindowLabel()) === 'tray';
  } catch {
    return false;
  }
}

export async function bootFrontEnd(): Promise<void> {
  performance.mark?.('tesmir:boot');
  // Every face loads now rather than when the style sheet first uses it: a
  // stored list laid out before its faces have come is laid out again, and the
  // first layout in stand-in faces costs more than the rest of the start.
  document.fonts?.forEach((face) => {
    if (face.status === 'unloaded') face.load().catch(() => {});
  });
  // The main window's stored list is on its way while the shell answers.
  const dropList = hasSwitch(TRAY_SWITCH) ? null : startLoadingSubscriptions();
  const popup = await isPopupWindow();
  if (popup) dropList?.();
  const doc = document.documentElement;
  if (popup) doc.setAttribute('data-tray', '');
  else if (isInShell() || hasSwitch(NATIVE_SWITCH)) doc.setAttribute('data-shell', '');
  const root = document.getElementById('root');
  if (!root) return;
  createRoot(root).render(<StrictMode>{popup ? <TrayPopup /> : <MainApp />}</StrictMode>);
}
