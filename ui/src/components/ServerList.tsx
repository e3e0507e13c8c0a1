// Subscription cards with their servers. Long lists render only the rows in view,
// so a subscription of thousands of servers stays quick to open and to search.
import {
  createContext, memo, useContext, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore,
  type RefObject,
} from 'react';
import { flushSync } from 'react-dom';
import { ChevronDown, ChevronUp, Ellipsis, Gauge, Pencil, Plus, RefreshCw, Search, Trash2 } from 'lucide-react';
import { ServerRow } from './ServerRow';
import { LinkIcon, SourceIcon } from './SourceIcon';
import { openExternal } from '../api/native';
import { serverTotal } from '../api/stored-list';
import { formatExpiry, usageText } from '../lib/figures';
import { bannerInks, strongTone } from '../lib/look';
import type { PingStore } from '../lib/ping';
import {
  SOURCE_LABELS, indexServers, serverCount, serverMatcher, sortServers, sourceKey, subscriptionMonogram, usageFill, warmIndex,
  type IndexedServer,
} from '../lib/servers';
import type { Profile, ServerSelection, Subscription } from '../api/types';

export interface ServerListProps {
  subscriptions: Subscription[];
  /** The latency table; rows and the measure-all button follow it themselves. */
  pings: PingStore;
  selection: ServerSelection | null;
  activeProfileName: string | null;
  activeSubId: string | null;
  connected: boolean;
  sortOrder: string;
  onSelect: (subId: string, profile: Profile) => void;
  onMakeActive: (id: string) => void;
  onEdit: (sub: Subscription) => void;
  onDelete: (id: string) => void;
  onPing: (subId: string, name: string) => void;
  onPingAll: () => void;
  onRefreshAll: () => void;
  onRefreshOne: (sub: Subscription) => void;
  onOpenAdd: () => void;
}

// A row's height and the gap below it: long lists place their rows by them,
// and the style sheet takes them from the list's custom properties.
const ROW_HEIGHT = 56;
const ROW_GAP = 6;
const ROW_STRIDE = ROW_HEIGHT + ROW_GAP;
const ROW_METRICS = { '--row-height': `${ROW_HEIGHT}px`, '--row-gap': `${ROW_GAP}px` } as React.CSSProperties;
const VIRTUAL_FROM = 60;
/** Rows drawn past each edge of the view: a scroll renders before its frame is painted, so a few suffice. */
const OVERSCAN = 3;
/** Rows drawn before a long list has been measured: a window's height of them and the overscan. */
const FIRST_ROWS = 16;
/**
 * Servers in all from which the list follows the search field a render later.
 * Below it a fresh query filters in a few milliseconds, and answering in the
 * key's own frame costs less than the frames a deferred render spreads over.
 */
const DEFER_SEARCH_FROM = 50_000;

// Icons that never change, made once: a render that reaches them (every key
// press in the search field) leaves them as they are instead of building
// their drawings again.
const ICON_MENU = <Ellipsis size={15} />;
const ICON_MEASURE_SUB = <Gauge size={13} />;
const ICON_EXPAND = <ChevronDown size={14} />;
const ICON_COLLAPSE = <ChevronUp size={14} />;
const ICON_MEASURE_ALL = <Gauge size={15} />;
const ICON_MEASURING_ALL = <Gauge size={15} className="spin" />;
const ICON_REFRESH_ALL = <RefreshCw size={14} />;
const ICON_ADD = <Plus size={14} />;
const ICON_SEARCH = <Search size={14} />;
const ICON_ADD_BIG = <Plus size={18} />;

const open = (url?: string) => url && openExternal(url).catch(() => {});

/**
 * The list's scroll container as the long row lists see it. The list attaches
 * the element once it is in place and tells every subscriber when what is in
 * view may have changed: a scroll, a resize of the container, or a change of
 * the content's height (a card collapsed or expanded, a search, an import).
 * A subscriber that comes later measures at once.
 */
class Viewport {
  element: HTMLElement | null = null;
  private listeners = new Set<(fromEvent: boolean) => void>();
  /** The subscribers measure once the container's size is first observed, after the frame's own layout. */
  attach(el: HTMLElement | null) {
    this.element = el;
  }
  subscribe(l: (fromEvent: boolean) => void): () => void {
    this.listeners.add(l);
    if (this.element) l(false);
    return () => this.listeners.delete(l);
  }
  changed = () => {
    for (const l of this.listeners) l(true);
  };
}

const ViewportContext = createContext<Viewport | null>(null);

interface RowsProps {
  subId: string;
  rows: IndexedServer[];
  pings: PingStore;
  selectedName: string | null;
  activeName: string | null;
  onSelect: ServerListProps['onSelect'];
  onPing: ServerListProps['onPing'];
}

/** Where a long row list's box stood in the scroll container when last measured. */
interface Placement {
  /** The box's top below the container's top (negative once scrolled past). */
  top: number;
  height: number;
}

function rangeAt(p: Placement, count: number): [number, number] {
  const start = Math.min(count, Math.max(0, Math.floor(-p.top / ROW_STRIDE) - OVERSCAN));
  const end = Math.max(start, Math.min(count, Math.ceil((p.height - p.top) / ROW_STRIDE) + OVERSCAN));
  return [start, end];
}

/**
 * The rows in view. The box is measured only once layout is done (a scroll, a
 * resize, a change of any box's height), never while a render is committed: a
 * search that changes the count takes the last placement, and the resize its
 * new height causes corrects it before the frame is painted. So a key press
 * lays the page out once, together with whatever else that frame changes.
 */
function useVisibleRange(count: number, box: RefObject<HTMLDivElement | null>): [number, number] {
  const viewport = useContext(ViewportContext);
  const virtual = count >= VIRTUAL_FROM;
  const counted = useRef(count);
  // The last placement that moved the range: the range follows from it and the count.
  const [placement, setPlacement] = useState<Placement | null>(null);
  useLayoutEffect(() => {
    counted.current = count;
  }, [count]);
  useLayoutEffect(() => {
    if (!virtual || !viewport) return;
    const unsubscribe = viewport.subscribe((fromEvent) => {
      const el = viewport.element;
      if (!el || !box.current) return;
      const p = { top: box.current.getBoundingClientRect().top - el.getBoundingClientRect().top, height: el.clientHeight };
      const [start, end] = rangeAt(p, counted.current);
      const apply = () => setPlacement((old) => {
        if (!old) return p;
        const [s, e] = rangeAt(old, counted.current);
        return s === start && e === end ? old : p;
      });
      // From a scroll or resize, render before the frame is painted, so rows
      // never show up a frame late.
      if (fromEvent) flushSync(apply);
      else apply();
    });
    // The box's own height follows its count; when it changes, every list
    // below may have moved even where the content's height stays the same.
    const resized = box.current ? new ResizeObserver(viewport.changed) : null;
    if (box.current) resized?.observe(box.current);
    return () => {
      resized?.disconnect();
      unsubscribe();
    };
  }, [virtual, viewport, box]);
  if (!virtual) return [0, count];
  // Before the first measurement: about a window's height of rows.
  return placement ? rangeAt(placement, count) : [0, Math.min(count, FIRST_ROWS)];
}

const ServerRows = memo(function ServerRows({ subId, rows, pings, selectedName, activeName, onSelect, onPing }: RowsProps) {
  const box = useRef<HTMLDivElement>(null);
  const [start, end] = useVisibleRange(rows.length, box);
  const virtual = rows.length >= VIRTUAL_FROM;
  const shown = rows.slice(start, end);
  return (
    <div
      ref={box}
      className={`server-rows${virtual ? ' is-virtual' : ''}`}
      style={virtual ? { height: rows.length * ROW_STRIDE - ROW_GAP } : undefined}
    >
      {/* Keyed by place in the shown list: a search fills the same rows anew
          instead of building new ones. */}
      {shown.map((s, i) => (
        <div key={start + i} className="server-slot" style={virtual ? { top: (start + i) * ROW_STRIDE } : undefined}>
          <ServerRow
            subId={subId}
            profile={s.profile}
            pings={pings}
            selected={selectedName === s.profile.name}
            active={activeName === s.profile.name}
            onSelect={onSelect}
            onPing={onPing}
          />
        </div>
      ))}
    </div>
  );
});

type CardHandlers = 'onSelect' | 'onMakeActive' | 'onEdit' | 'onDelete' | 'onPing' | 'onRefreshOne';
interface CardProps extends Pick<ServerListProps, CardHandlers | 'pings' | 'activeProfileName' | 'connected' | 'sortOrder'> {
  sub: Subscription;
  search: string;
  isActive: boolean;
  selectedName: string | null;
  menuOpen: boolean;
  setMenu: (id: string | null) => void;
}

const unsubscribed = () => () => {};

/** A provider's accent, with the tone of it each theme draws its fills in. */
function brandStyle(accent: string): React.CSSProperties {
  return { '--brand': accent, '--brand-strong-light': strongTone(accent, 'light'), '--brand-strong-dark': strongTone(accent, 'dark') } as React.CSSProperties;
}

/** A card redraws when its own subscription, the search or its marks change; latency figures redraw rows only. */
const SubscriptionCard = memo(function SubscriptionCard(p: CardProps) {
  const { sub, pings, search, sortOrder, isActive } = p;
  const [collapsed, setCollapsed] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [spinning, setSpinning] = useState(false);
  const indexed = useMemo(() => indexServers(sub.servers), [sub.servers]);
  useEffect(() => warmIndex(indexed), [indexed]);
  const match = useMemo(() => serverMatcher(indexed), [indexed]);
  const matched = useMemo(() => match(search), [match, search]);
  // Sorted by latency, the order follows the figures: at most once a frame.
  const byPing = sortOrder === 'ping';
  const figures = useSyncExternalStore(byPing ? pings.subscribe : unsubscribed, byPing ? pings.figures : pings.lookup);
  const rows = useMemo(() => sortServers(matched, sortOrder, sub.id, figures), [matched, sortOrder, sub.id, figures]);
  useEffect(() => {
    if (!spinning) return;
    const t = setTimeout(() => setSpinning(false), 900);
    return () => clearTimeout(t);
  }, [spinning]);
  const b = sub.branding;
  const expiry = sub.userinfo ? formatExpiry(sub.userinfo.expire) : null;
  const activeName = p.connected ? p.activeProfileName : null;
  return (
    <article className={`sub-card glass-panel${isActive ? ' is-active' : ''}`} data-testid="sub-card" style={b?.accent ? brandStyle(b.accent) : undefined}>
      <header className="sub-head">
        <button type="button" className="sub-pick" title={isActive ? 'Активная подписка' : 'Сделать активной'} onClick={() => p.onMakeActive(sub.id)}>
          <span className="sub-mono" style={b?.accent ? { background: b.accent } : undefined}>{subscriptionMonogram(sub.title, b)}</span>
        </button>
        <div className="sub-info">
          <div className="sub-title-line">
            <span className="sub-title">{sub.title}</span>
            {isActive ? <span className="sub-badge">Активна</span> : b?.premiumUrl ? (
              <a className="sub-premium" href={b.premiumUrl} onClick={(e) => { e.preventDefault(); open(b.premiumUrl); }}>Премиум</a>
            ) : null}
          </div>
          <div className="sub-source">
            <SourceIcon source={sub.source} /> {SOURCE_LABELS[sourceKey(sub.source)]} · {serverTotal(sub.servers)} серв.
          </div>
        </div>
        <div className="sub-menu-wrap">
          <button type="button" className="icon-btn" title="Действия" aria-label="Действия" aria-expanded={p.menuOpen} onClick={(e) => { e.stopPropagation(); p.setMenu(p.menuOpen ? null : sub.id); }}>
            {ICON_MENU}
          </button>
          {p.menuOpen && (
            <div className="sub-menu" role="menu" onClick={(e) => e.stopPropagation()}>
              <button type="button" role="menuitem" disabled={!sub.url} onClick={() => { p.setMenu(null); setSpinning(true); p.onRefreshOne(sub); }}>
                <RefreshCw size={13} /> Обновить
              </button>
              <button type="button" role="menuitem" onClick={() => { p.setMenu(null); p.onEdit(sub); }}>
                <Pencil size={13} /> Изменить
              </button>
              <button type="button" role="menuitem" className="is-danger" onClick={() => { p.setMenu(null); setConfirming(true); }}>
                <Trash2 size={13} /> Удалить
              </button>
            </div>
          )}
          {spinning && <RefreshCw size={13} className="spin sub-spinner" aria-label="refreshing" />}
        </div>
      </header>
      {confirming && (
        <div className="sub-confirm" role="alertdialog">
          <span>Удалить «{sub.title}»?</span>
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => setConfirming(false)}>Отмена</button>
          <button type="button" className="btn btn-danger btn-sm" onClick={() => { setConfirming(false); p.onDelete(sub.id); }}>Удалить</button>
        </div>
      )}
      {sub.userinfo && (
        <div className="sub-usage">
          <div className="sub-usage-row">
            <button type="button" className="icon-btn icon-btn--sm" title="Измерить пинг серверов" aria-label="Измерить пинг серверов" onClick={() => sub.servers.forEach((s) => p.onPing(sub.id, s.name))}>
              {ICON_MEASURE_SUB}
            </button>
            <div className="usage-bar"><span style={{ width: `${usageFill(sub.userinfo)}%` }} /></div>
            <button type="button" className="icon-btn icon-btn--sm" title={collapsed ? 'Показать серверы' : 'Скрыть серверы'} aria-label={collapsed ? 'Показать серверы' : 'Скрыть серверы'} onClick={() => setCollapsed((c) => !c)}>
              {collapsed ? ICON_EXPAND : ICON_COLLAPSE}
            </button>
          </div>
          <div className="sub-usage-text">
            <span>{usageText(sub.userinfo)}</span>
            {expiry && <span className={expiry.warn ? 'is-warn' : undefined}>{expiry.label}</span>}
          </div>
        </div>
      )}
      {b?.description && <p className="sub-desc">{b.description}</p>}
      {b?.links && b.links.length > 0 && (
        <div className="sub-links">
          {b.links.map((l, i) => (
            <a key={`${l.url}-${i}`} className={`sub-link sub-link--${i % 4}`} href={l.url} onClick={(e) => { e.preventDefault(); open(l.url); }}>
              <LinkIcon icon={l.icon} /> {l.label}
            </a>
          ))}
        </div>
      )}
      {b?.banner && (
        <div className="sub-banner" style={{ ...(b.banner.bgColor ? { background: b.banner.bgColor } : null), ...bannerInks(b.banner.bgColor, b.banner.buttonColor) }}>
          <span>{b.banner.text}</span>
          {b.banner.buttonText && (
            <a className="sub-banner-btn" href={b.banner.buttonUrl} style={b.banner.buttonColor ? { background: b.banner.buttonColor } : undefined} onClick={(e) => { e.preventDefault(); open(b.banner?.buttonUrl); }}>
              {b.banner.buttonText}
            </a>
          )}
        </div>
      )}
      {!collapsed && (rows.length === 0 ? (
        <div className="sub-empty">Ничего не найдено</div>
      ) : (
        <ServerRows subId={sub.id} rows={rows} pings={pings} selectedName={p.selectedName} activeName={activeName} onSelect={p.onSelect} onPing={p.onPing} />
      ))}
    </article>
  );
});

/** The measure-all button spins while a ripple runs; it follows the table itself. */
function MeasureAllButton({ pings, onClick }: { pings: PingStore; onClick: () => void }) {
  const measuring = useSyncExternalStore(pings.subscribe, pings.isMeasuringAll);
  return (
    <button type="button" className="icon-btn" title="Проверить пинг всех" aria-label="Проверить пинг всех" onClick={onClick}>
      {measuring ? ICON_MEASURING_ALL : ICON_MEASURE_ALL}
    </button>
  );
}

export function ServerList(props: ServerListProps) {
  const { subscriptions, selection } = props;
  const [search, setSearch] = useState('');
  // A long list follows the field in a render of its own, which a newer key
  // may interrupt, so the field answers each key at once; a shorter one is
  // filtered within the key's own frame.
  const total = useMemo(() => subscriptions.reduce((n, s) => n + s.servers.length, 0), [subscriptions]);
  const defer = total >= DEFER_SEARCH_FROM;
  // A shorter list hands the hook a constant, so no key schedules the
  // background render that would bring the deferred value up to date.
  const deferred = useDeferredValue(defer ? search : '');
  const query = defer ? deferred : search;
  const [menu, setMenu] = useState<string | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const [viewport] = useState(() => new Viewport());
  // The list's own layout effect runs after its rows' ones: the container is
  // in place here, and the rows subscribed already.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    viewport.attach(el);
    el.addEventListener('scroll', viewport.changed, { passive: true });
    const resized = new ResizeObserver(viewport.changed);
    resized.observe(el);
    if (content.current) resized.observe(content.current);
    return () => {
      el.removeEventListener('scroll', viewport.changed);
      resized.disconnect();
      viewport.attach(null);
    };
  }, [viewport]);
  return (
    <section className="server-list" data-testid="server-list" style={ROW_METRICS} onClick={() => setMenu(null)}>
      <header className="sl-head">
        <div>
          <h2>Серверы</h2>
          <div className="sl-count" data-testid="server-count">{serverCount(subscriptions)}</div>
        </div>
        <div className="sl-actions">
          <MeasureAllButton pings={props.pings} onClick={props.onPingAll} />
          <button type="button" className="icon-btn" title="Обновить все подписки" aria-label="Обновить все подписки" onClick={props.onRefreshAll}>
            {ICON_REFRESH_ALL}
          </button>
          <button type="button" className="btn btn-accent btn-sm" onClick={props.onOpenAdd}>
            {ICON_ADD} Добавить
          </button>
        </div>
      </header>
      <label className="sl-search">
        {ICON_SEARCH}
        <input value={search} placeholder="Поиск серверов..." onChange={(e) => setSearch(e.target.value)} />
      </label>
      <div className="sl-scroll" ref={scroller}>
        <div className="sl-content" ref={content}>
          <ViewportContext.Provider value={viewport}>
            {subscriptions.map((sub) => (
              <SubscriptionCard
                key={sub.id}
                sub={sub}
                pings={props.pings}
                activeProfileName={props.activeProfileName}
                connected={props.connected}
                sortOrder={props.sortOrder}
                onSelect={props.onSelect}
                onMakeActive={props.onMakeActive}
                onEdit={props.onEdit}
                onDelete={props.onDelete}
                onPing={props.onPing}
                onRefreshOne={props.onRefreshOne}
                search={query}
                isActive={sub.id === props.activeSubId}
                selectedName={selection?.subId === sub.id ? selection.name : null}
                menuOpen={menu === sub.id}
                setMenu={setMenu}
              />
            ))}
            <button type="button" className="add-sub-big" onClick={props.onOpenAdd}>
              {ICON_ADD_BIG}
              <span>
                <span className="add-sub-title">Добавить подписку</span>
                <span className="add-sub-line">Ссылка, буфер обмена или QR-код</span>
              </span>
            </button>
          </ViewportContext.Provider>
        </div>
      </div>
    </section>
  );
}
