// An in-memory local storage, and one that refuses every access.
export class MemoryStorage implements Storage {
  private map = new Map<string, string>();
  get length() { return this.map.size; }
  clear() { this.map.clear(); }
  getItem(k: string) { return this.map.has(k) ? this.map.get(k)! : null; }
  key(i: number) { return [...this.map.keys()][i] ?? null; }
  removeItem(k: string) { this.map.delete(k); }
  setItem(k: string, v: string) { this.map.set(k, String(v)); }
}

export function useStorage(s: Storage | 'throwing') {
  Object.defineProperty(globalThis, 'localStorage', {
    configurable: true,
    get() {
      if (s === 'throwing') throw new DOMException('denied', 'SecurityError');
      return s;
    },
  });
}
