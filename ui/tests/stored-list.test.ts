// The subscription list in storage: the plain form, the index with server
// lists in records of their own, the older single record, and the order in
// which they are written.
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { MemoryStorage, useStorage } from './fake-storage';
import type { Profile, Subscription } from '../src/api/types';

// The page's IndexedDB: a map of records. Writes land whole or not at all,
// and a test may hold them back or refuse them.
const db = {
  records: new Map<string, string>(),
  refuse: null as Error | null,
  held: [] as (() => void)[],
  hold: false,
  writes: 0,
};
const later = () => new Promise<void>((r) => setTimeout(r, 0));
vi.mock('../src/api/page-db', () => ({
  dbGetText: vi.fn(async (key: string) => db.records.get(key)),
  dbPutText: vi.fn(async (key: string, text: string) => void db.records.set(key, text)),
  dbKeys: vi.fn(async () => [...db.records.keys()]),
  dbDelete: vi.fn(async (keys: string[]) => keys.forEach((k) => db.records.delete(k))),
  dbReadEach: vi.fn(async (keys: string[], each: (i: number, v: string | undefined) => void) => {
    for (const [i, k] of keys.entries()) {
      await later();
      each(i, db.records.get(k));
    }
  }),
  dbWriteEach: vi.fn(async (keys: string[], make: (i: number) => string) => {
    db.writes++;
    const values = keys.map((_, i) => make(i));
    if (db.hold) await new Promise<void>((r) => db.held.push(r));
    else await later();
    if (db.refuse) throw db.refuse;
    keys.forEach((k, i) => db.records.set(k, values[i]));
  }),
}));

const { SubscriptionStore, loadSubscriptions, startLoadingSubscriptions, rememberedServerName, FIRST_SLICE, SLICE } =
  await import('../src/api/stored-list');
const { dbReadEach } = await import('../src/api/page-db');

const outbound = { kind: 'vless', server: 'a.test', port: 443, uuid: 'b831381d-6324-4d53-ad4f-8cda48b30811' };
const servers = (n: number, tag: string): Profile[] =>
  Array.from({ length: n }, (_, i) => ({ name: `${tag} ${i} ${'x'.repeat(60)}`, outbound }) as unknown as Profile);
const sub = (id: string, list: Profile[], extra: object = {}): Subscription =>
  ({ id, title: id, url: null, source: 'manual', userinfo: null, servers: list, updatedAt: 1, collapsed: false, ...extra }) as Subscription;
// Long enough to be kept outside local storage: about 5 M characters.
const BIG = 20_000;

let store: MemoryStorage;
beforeEach(() => {
  store = new MemoryStorage();
  useStorage(store);
  db.records.clear();
  db.refuse = null;
  db.hold = false;
  db.held = [];
  db.writes = 0;
  vi.useRealTimers();
});

const raw = () => store.getItem('vurdo.subs') ?? '';
const index = () => JSON.parse(raw()).subscriptions as Record<string, unknown>[];
/** The stored subscriptions' ids and titles, whichever form holds them. */
const held = () => {
  const v = JSON.parse(raw());
  return ((Array.isArray(v) ? v : v.subscriptions) as Subscription[]).map((e) => [e.id, e.title]);
};
const records = () => [...db.records.keys()].filter((k) => k.startsWith('vurdo.subs')).sort();

/** Reads the stored list as the page does at start, the rest of the long lists included. */
async function readBack(): Promise<Subscription[]> {
  const load = await loadSubscriptions();
  let subs = load.subs;
  await load.more?.((first, whole) => (subs = subs.map((s) => (s.servers === first ? { ...s, servers: whole } : s))));
  return subs;
}

describe('a list that fits', () => {
  test('is a plain array, written before commit returns, as JSON.stringify writes it', () => {
    const s = new SubscriptionStore();
    const list = [sub('a', servers(3, 'a')), sub('b', servers(1200, 'b'), { branding: { accent: '#fff' } })];
    const done = s.commit(list);
    expect(raw()).toBe(JSON.stringify(list));
    return done;
  });
  test('after a change only the changed subscription is serialised again', async () => {
    const s = new SubscriptionStore();
    const list = [sub('a', servers(500, 'a')), sub('b', servers(2, 'b'))];
    await s.commit(list);
    const spy = vi.spyOn(JSON, 'stringify');
    try {
      const renamed = [list[0], { ...list[1], title: 'новое' }];
      await s.commit(renamed);
      expect(spy.mock.calls.map((c) => (c[0] as Subscription).id)).toEqual(['b']);
      spy.mockRestore();
      expect(raw()).toBe(JSON.stringify(renamed));
    } finally {
      spy.mockRestore();
    }
  });
});

describe('a list too large for local storage', () => {
  test('keeps its long server lists in records beside an index in list order, and reads back the same', async () => {
    const s = new SubscriptionStore();
    const list = [sub('small', servers(2, 's')), sub('big', servers(BIG, 'b'), { userinfo: { used: 1, total: null, expire: 5 } })];
    await s.prepare(list);
    expect(raw()).toBe('');
    const done = s.commit(list);
    // The records were in first: the index is written at once.
    expect(raw().length).toBeLessThan(5000);
    await done;
    const entries = index();
    expect(entries.map((e) => e.id)).toEqual(['small', 'big']);
    expect(entries[0].servers).toEqual(list[0].servers);
    expect(Object.keys(entries[1])).toEqual(Object.keys(list[1]));
    const held = entries[1].servers as { indexedDb: string[]; count: number; chars: number };
    expect(held.count).toBe(BIG);
    expect(held.chars).toBe(JSON.stringify(list[1].servers).length);
    expect(held.indexedDb.length).toBe(1 + Math.ceil((BIG - FIRST_SLICE) / SLICE));
    expect(records()).toEqual([...held.indexedDb].sort());

    const load = await loadSubscriptions();
    // The first screen comes from the index and each long list's first slice.
    expect(load.subs[1].servers.length).toBe(FIRST_SLICE);
    expect(vi.mocked(dbReadEach).mock.calls.at(-1)![0]).toEqual([held.indexedDb[0]]);
    expect(await readBack()).toEqual(list);
  });

  test('a rename, a delete and a move write the index alone; records no longer named are removed', async () => {
    const s = new SubscriptionStore();
    const list = [sub('one', servers(BIG, 'o')), sub('two', servers(BIG, 't')), sub('three', servers(5, 'h'))];
    await s.prepare(list);
    await s.commit(list);
    const before = records();
    const writes = db.writes;
    const spy = vi.spyOn(JSON, 'stringify');
    const renamed = [{ ...list[0], title: 'Первая' }, list[1], list[2]];
    s.commit(renamed);
    // Nothing as long as a server list was serialised for it.
    expect(Math.max(...spy.mock.results.map((r) => String(r.value).length))).toBeLessThan(5000);
    spy.mockRestore();
    expect(index()[0].title).toBe('Первая');
    s.commit([renamed[2], renamed[0]]);
    expect(index().map((e) => e.id)).toEqual(['three', 'one']);
    expect(db.writes).toBe(writes);
    await s.removeUnnamed();
    const left = records();
    expect(left.length).toBeLessThan(before.length);
    expect(left.every((k) => before.includes(k))).toBe(true);
    expect(await readBack()).toEqual([renamed[2], renamed[0]]);
  });

  test('a new long list not written ahead: the list keeps what is stored, what points into it waits, other changes are stored at once', async () => {
    const s = new SubscriptionStore();
    const old = [sub('a', servers(3, 'a'))];
    await s.commit(old);
    const next = [...old, sub('big', servers(BIG, 'b'))];
    // Without writing ahead: the index holds what is stored, the pointer waits.
    db.hold = true;
    const done = s.commit(next);
    const written: string[] = [];
    s.writePointer('vurdo.selected', 'big', () => written.push('big'));
    s.writePointer('vurdo.activeSub', 'a', () => written.push('a'));
    expect(held()).toEqual([['a', 'a']]);
    expect(written).toEqual(['a']);
    // A change while the records are on their way is stored at once.
    const renamed = [{ ...old[0], title: 'A2' }, next[1]];
    s.commit(renamed);
    expect(held()).toEqual([['a', 'A2']]);
    await later();
    db.held.splice(0).forEach((r) => r());
    await done;
    expect(held()).toEqual([['a', 'A2'], ['big', 'big']]);
    expect(written).toEqual(['a', 'big']);
    await s.settled();
    expect(await readBack()).toEqual(renamed);
  });

  test('settles only once the records under way are in', async () => {
    const s = new SubscriptionStore();
    db.hold = true;
    const list = [sub('big', servers(BIG, 'b'))];
    const prepared = s.prepare(list);
    expect(s.busy()).toBe(true);
    let settled = false;
    const done = s.settled().then(() => (settled = true));
    await later();
    await later();
    expect(settled).toBe(false);
    db.held.splice(0).forEach((r) => r());
    await done;
    await prepared;
    expect(s.busy()).toBe(false);
  });

  test('a refresh whose records are still being written leaves the old servers stored, not a gap', async () => {
    const s = new SubscriptionStore();
    const list = [sub('big', servers(BIG, 'old'))];
    await s.prepare(list);
    await s.commit(list);
    db.hold = true;
    const fresh = [{ ...list[0], servers: servers(BIG, 'new'), updatedAt: 2 }];
    const done = s.commit(fresh);
    expect(index()[0].updatedAt).toBe(1);
    expect(held()).toEqual([['big', 'big']]);
    expect((await readBack())[0].servers[0].name).toMatch(/^old /);
    await later();
    db.held.splice(0).forEach((r) => r());
    await done;
    expect(await readBack()).toEqual(fresh);
  });

  test('back under the limit it is a plain array again, and its records go', async () => {
    const s = new SubscriptionStore();
    const list = [sub('a', servers(2, 'a')), sub('big', servers(BIG, 'b'))];
    await s.prepare(list);
    await s.commit(list);
    expect(records().length).toBeGreaterThan(0);
    await s.commit([list[0]]);
    expect(raw()).toBe(JSON.stringify([list[0]]));
    await s.removeUnnamed();
    expect(records()).toEqual([]);
  });

  test('refused records leave the stored list as it was and say why', async () => {
    const s = new SubscriptionStore();
    const old = [sub('a', servers(3, 'a'))];
    await s.commit(old);
    db.refuse = new Error('disk full');
    await expect(s.prepare([...old, sub('big', servers(BIG, 'b'))])).rejects.toThrow('disk full');
    await expect(s.commit([...old, sub('big', servers(BIG, 'b'))])).rejects.toThrow('disk full');
    expect(raw()).toBe(JSON.stringify(old));
  });
});

describe('the older single record', () => {
  const pointer = (key: string, text: string) => JSON.stringify({ indexedDb: key, chars: text.length });

  test('is read whole and replaced by the index on the first write; its record then goes', async () => {
    const list = [sub('a', servers(2, 'a')), sub('big', servers(BIG, 'b'))];
    const text = JSON.stringify(list);
    db.records.set('vurdo.subs@old', text);
    store.setItem('vurdo.subs', pointer('vurdo.subs@old', text));
    const load = await loadSubscriptions();
    expect(load).toMatchObject({ subs: list, unreadable: null, migrate: true });
    const s = new SubscriptionStore();
    s.adopt(load.subs);
    await s.commit(load.subs);
    expect(raw().startsWith('{"subscriptions":')).toBe(true);
    await s.removeUnnamed();
    expect(records()).not.toContain('vurdo.subs@old');
    expect(await readBack()).toEqual(list);
  });

  test('a migration refused half way keeps the older record readable', async () => {
    const list = [sub('big', servers(BIG, 'b'))];
    const text = JSON.stringify(list);
    db.records.set('vurdo.subs@old', text);
    const stored = pointer('vurdo.subs@old', text);
    store.setItem('vurdo.subs', stored);
    const s = new SubscriptionStore();
    const load = await loadSubscriptions();
    s.adopt(load.subs);
    db.refuse = new Error('The quota has been exceeded.');
    await expect(s.commit(load.subs)).rejects.toThrow('quota');
    await s.removeUnnamed();
    expect(raw()).toBe(stored);
    expect(await readBack()).toEqual(list);
  });

  test('a read started while the page loads is the one the page takes', async () => {
    const list = [sub('a', servers(2, 'a'))];
    db.records.set('vurdo.subs@1', JSON.stringify(list));
    store.setItem('vurdo.subs', pointer('vurdo.subs@1', '..'));
    startLoadingSubscriptions();
    startLoadingSubscriptions();
    const reads = vi.mocked((await import('../src/api/page-db')).dbGetText).mock.calls.length;
    expect(await loadSubscriptions()).toMatchObject({ subs: list, large: true });
    expect(vi.mocked((await import('../src/api/page-db')).dbGetText).mock.calls.length).toBe(reads);
  });
});

describe('an index whose records are damaged', () => {
  test('a missing later record keeps what was read and hands the index on for its backup', async () => {
    const s = new SubscriptionStore();
    const list = [sub('big', servers(BIG, 'b'))];
    await s.prepare(list);
    await s.commit(list);
    const keys = (index()[0].servers as { indexedDb: string[] }).indexedDb;
    db.records.delete(keys[3]);
    const text = raw();
    const load = await loadSubscriptions();
    let whole: Profile[] = [];
    expect(await load.more!((_, w) => (whole = w))).toBe(text);
    expect(whole.length).toBe(FIRST_SLICE + 2 * SLICE);
    expect(whole).toEqual(list[0].servers.slice(0, whole.length));
  });
  test('a missing first record drops that subscription alone', async () => {
    const s = new SubscriptionStore();
    const list = [sub('a', servers(2, 'a')), sub('big', servers(BIG, 'b'))];
    await s.prepare(list);
    await s.commit(list);
    db.records.delete((index()[1].servers as { indexedDb: string[] }).indexedDb[0]);
    expect(await loadSubscriptions()).toMatchObject({ subs: [list[0]], unreadable: raw(), lost: false });
  });
});

test('the popup finds the remembered server in an index without reading more than a first slice', async () => {
  const s = new SubscriptionStore();
  const list = [sub('empty', []), sub('big', servers(BIG, 'b'))];
  await s.prepare(list);
  await s.commit(list);
  vi.mocked(dbReadEach).mockClear();
  expect(await rememberedServerName()).toBe(list[1].servers[0].name);
  expect(vi.mocked(dbReadEach).mock.calls.map((c) => c[0].length)).toEqual([1]);
  store.setItem('vurdo.selected', JSON.stringify({ subId: 'big', name: 'Chosen' }));
  expect(await rememberedServerName()).toBe('Chosen');
});
