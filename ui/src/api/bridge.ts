// The shell injects `window.__shell__` at document start; its presence is what
// tells the page that it runs inside the desktop application.

export interface ShellBridge {
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void>;
}

declare global {
  interface Window {
    __shell__?: ShellBridge;
    /** Asked by the shell before the program ends: settles once the page's writes are complete. */
    __pageWritesSettled__?: () => Promise<number | null>;
  }
}

export function isInShell(): boolean {
  return typeof window !== 'undefined' && window.__shell__ != null;
}

export function shellBridge(): ShellBridge {
  const b = typeof window !== 'undefined' ? window.__shell__ : undefined;
  if (!b) throw new Error('shell bridge is not available');
  return b;
}

/** The bridge rejects with the command's error text; keep that text as it is. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return `Error: ${e.message}`;
  return String(e);
}
