import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { isInShell } from './api/bridge';
import { currentWindowLabel } from './api/native';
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
  const popup = await isPopupWindow();
  const doc = document.documentElement;
  if (popup) doc.setAttribute('data-tray', '');
  else if (isInShell() || hasSwitch(NATIVE_SWITCH)) doc.setAttribute('data-shell', '');
  const root = document.getElementById('root');
  if (!root) return;
  createRoot(root).render(<StrictMode>{popup ? <TrayPopup /> : <MainApp />}</StrictMode>);
}
