import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { isInShell } from './api/bridge';
import { startPageStart } from './api/page-start';
import { hasSwitch, NATIVE_SWITCH } from './api/switches';
import { pageWritesSettled } from './lib/persisted';
import { MainApp } from './MainApp';
import { TrayPopup } from './TrayPopup';

export async function bootFrontEnd(): Promise<void> {
  performance.mark?.('tesmir:boot');
  const popup = await startPageStart();
  // What the shell waits for before the program ends (the popup writes nothing).
  if (!popup) window.__pageWritesSettled__ = pageWritesSettled;
  const doc = document.documentElement;
  if (popup) doc.setAttribute('data-tray', '');
  else if (isInShell() || hasSwitch(NATIVE_SWITCH)) doc.setAttribute('data-shell', '');
  const root = document.getElementById('root');
  if (!root) return;
  createRoot(root).render(<StrictMode>{popup ? <TrayPopup /> : <MainApp />}</StrictMode>);
}
