// The page's IndexedDB: one object store of texts, for values too large for
// local storage. Every request is bounded in time, so a stuck database can
// only fail an operation, never hold the page.
const DB_NAME = 'tesmir';
const STORE = 'texts';
const LIMIT_MS = 60_000;

let opening: Promise<IDBDatabase> | null = null;

function bounded<T>(what: string, run: (done: (v: T) => void, fail: (e: unknown) => void) => void): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what}: no answer from IndexedDB`)), LIMIT_MS);
    const fail = (e: unknown) => {
      clearTimeout(timer);
      reject(e instanceof Error || e instanceof DOMException ? e : new Error(String(e)));
    };
    try {
      run((v) => {
        clearTimeout(timer);
        resolve(v);
      }, fail);
    } catch (e) {
      fail(e);
    }
  });
}

function openDb(): Promise<IDBDatabase> {
  if (!opening) {
    opening = bounded<IDBDatabase>('open', (done, fail) => {
      if (typeof indexedDB === 'undefined') return fail(new Error('IndexedDB is not available'));
      const req = indexedDB.open(DB_NAME, 1);
      req.onupgradeneeded = () => {
        if (!req.result.objectStoreNames.contains(STORE)) req.result.createObjectStore(STORE);
      };
      req.onsuccess = () => {
        const db = req.result;
        // Another window asking for a newer version must not wait on us.
        db.onversionchange = () => {
          db.close();
          opening = null;
        };
        done(db);
      };
      req.onerror = () => fail(req.error);
      req.onblocked = () => fail(new Error('IndexedDB is blocked by another window'));
    });
    opening.catch(() => {
      opening = null;
    });
  }
  return opening;
}

async function run<T>(what: string, mode: IDBTransactionMode, use: (store: IDBObjectStore) => IDBRequest<T> | void): Promise<T | undefined> {
  const db = await openDb();
  return bounded<T | undefined>(what, (done, fail) => {
    let result: T | undefined;
    const tx = db.transaction(STORE, mode);
    const req = use(tx.objectStore(STORE));
    if (req) req.onsuccess = () => (result = req.result);
    // A write counts once its transaction is complete, not when the request succeeds.
    tx.oncomplete = () => done(result);
    tx.onerror = () => fail(tx.error);
    tx.onabort = () => fail(tx.error ?? new Error(`${what}: aborted`));
  });
}

export async function dbGetText(key: string): Promise<string | undefined> {
  const v = await run<unknown>('read', 'readonly', (s) => s.get(key));
  return typeof v === 'string' ? v : undefined;
}

export async function dbPutText(key: string, text: string): Promise<void> {
  await run('write', 'readwrite', (s) => s.put(text, key));
}

/**
 * Reads the records in one transaction; `each` gets every value as its
 * request succeeds, each in a task of its own, so a long list of large
 * records is taken in one at a time. Throwing in `each` fails the read.
 */
export async function dbReadEach(keys: string[], each: (index: number, value: string | undefined) => void): Promise<void> {
  if (keys.length === 0) return;
  const db = await openDb();
  await bounded<void>('read', (done, fail) => {
    const tx = db.transaction(STORE, 'readonly');
    const store = tx.objectStore(STORE);
    let failed = false;
    keys.forEach((key, i) => {
      const req = store.get(key);
      req.onsuccess = () => {
        if (failed) return;
        try {
          each(i, typeof req.result === 'string' ? req.result : undefined);
        } catch (e) {
          failed = true;
          tx.abort();
          fail(e);
        }
      };
    });
    tx.oncomplete = () => done();
    tx.onerror = () => !failed && fail(tx.error);
    tx.onabort = () => !failed && fail(tx.error ?? new Error('read: aborted'));
  });
}

/**
 * Writes the records in one transaction, all or none. Each value is made
 * only when the one before it has been taken, in a task of its own, so
 * writing many large records never holds the page for long.
 */
export async function dbWriteEach(keys: string[], make: (index: number) => string): Promise<void> {
  if (keys.length === 0) return;
  const db = await openDb();
  await bounded<void>('write', (done, fail) => {
    const tx = db.transaction(STORE, 'readwrite');
    const store = tx.objectStore(STORE);
    const put = (i: number) => {
      try {
        const req = store.put(make(i), keys[i]);
        if (i + 1 < keys.length) req.onsuccess = () => put(i + 1);
      } catch (e) {
        fail(e);
        try {
          tx.abort();
        } catch {
          /* already finished */
        }
      }
    };
    put(0);
    tx.oncomplete = () => done();
    tx.onerror = () => fail(tx.error);
    tx.onabort = () => fail(tx.error ?? new Error('write: aborted'));
  });
}

export async function dbKeys(): Promise<string[]> {
  const keys = await run<IDBValidKey[]>('list', 'readonly', (s) => s.getAllKeys());
  return (keys ?? []).filter((k): k is string => typeof k === 'string');
}

export async function dbDelete(keys: string[]): Promise<void> {
  if (keys.length === 0) return;
  await run('delete', 'readwrite', (s) => {
    for (const k of keys) s.delete(k);
  });
}
