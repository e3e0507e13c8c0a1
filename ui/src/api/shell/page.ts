import { isInShell } from '../bridge';
import { invoke } from './core';

let told = false;

/**
 * Tells the shell that the main window's start (its splash) has run: the
 * popup's page, which shares the main page's web process, loads then rather
 * than under the splash. Once per page; nothing outside the shell.
 */
export function tellShellPageReady(): void {
  if (told || !isInShell()) return;
  told = true;
  invoke<void>('shell:page.ready').catch(() => {});
}
