// The stored list kept in IndexedDB, read while the page starts.
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { MemoryStorage, useStorage } from './fake-storage';

const records = new Map<string, string>();
vi.mock('../src/api/page-db', () => ({
  dbGetText: vi.fn(async (key: string) => records.get(key)),
  dbPutText: vi.fn(),
  dbKeys: vi.fn(async () => [...records.keys()]),
  dbDelete: vi.fn(),
}));

const { loadSubscriptions, startLoadingSubscriptions } = await import('../src/api/storage');
const { dbGetText } = await import('../src/api/page-db');

const list = [{ id: 'a', title: 'A', servers: [{ name: 'x', outbound: { kind: 'vless', server: 'a.test', port: 443 } }] }];
const pointer = JSON.stringify({ indexedDb: 'vurdo.subs@1', chars: 10 });
let store: MemoryStorage;
beforeEach(() => {
  store = new MemoryStorage();
  useStorage(store);
  records.clear();
  vi.mocked(dbGetText).mockClear();
});

describe('a stored list read while the page starts', () => {
  test('a list kept in IndexedDB is read once, and the page takes that read; a later load reads afresh', async () => {
    store.setItem('vurdo.subs', pointer);
    records.set('vurdo.subs@1', JSON.stringify(list));
    startLoadingSubscriptions();
    startLoadingSubscriptions();
    expect(dbGetText).toHaveBeenCalledTimes(1);
    const load = loadSubscriptions();
    expect(load).toBeInstanceOf(Promise);
    expect(await load).toMatchObject({ subs: list, unreadable: null, lost: false, large: true });
    expect(dbGetText).toHaveBeenCalledTimes(1);
    await loadSubscriptions();
    expect(dbGetText).toHaveBeenCalledTimes(2);
  });

  test('a read that has come by the time the page asks is the list itself', async () => {
    store.setItem('vurdo.subs', pointer);
    records.set('vurdo.subs@1', JSON.stringify(list));
    startLoadingSubscriptions();
    for (let i = 0; i < 10; i++) await Promise.resolve();
    expect(loadSubscriptions()).toMatchObject({ subs: list, large: true });
  });

  test('a plain list is left to be read at once', () => {
    store.setItem('vurdo.subs', JSON.stringify(list));
    startLoadingSubscriptions();
    expect(dbGetText).not.toHaveBeenCalled();
    expect(loadSubscriptions()).toMatchObject({ subs: list, unreadable: null, lost: false });
  });
});
