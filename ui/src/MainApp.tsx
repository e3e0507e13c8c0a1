// The main window's page: it owns the subscriptions, the selection, the connection
// status and the settings, keeps storage in step and tells the tray what to show.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { AnimatePresence, motion } from 'motion/react';
import { X } from 'lucide-react';
import { KEY_ACTIVE_SUB, KEY_SELECTED, loadActiveSubId, loadSelection, saveActiveSubId, saveSelection } from './api/storage';
import { getApi } from './api/api';
import { errorText, isInShell } from './api/bridge';
import {
  checkUpdate, onGlobalShortcut, onTrayConnect, onTrayDisconnect, onUpdateAvailable, sendNotification, setAutostart, updateTray,
} from './api/native';
import { initialView, type MainView } from './api/switches';
import type { CoreStatus, Profile, ServerSelection, Subscription, UpdateInfo } from './api/types';
import { AddPanel } from './components/AddPanel';
import { ConnectPanel } from './components/ConnectPanel';
import { LongText } from './components/LongText';
import { ServerList } from './components/ServerList';
import { SplashScreen } from './components/SplashScreen';
import { SubscriptionEditDialog, type SubscriptionEdit } from './components/SubscriptionEditDialog';
import { TopBar } from './components/TopBar';
import { UpdateToast } from './components/UpdateToast';
import {
  activeSubscription, findSelectedProfile, firstSelection, isLive, locationLine, mergeRefreshed, notificationFor,
  placeSubscription, replaceSubscription, sameStatus, trayLabel,
} from './lib/connection';
import { frameLook, useSystemPrefersDark } from './lib/look';
import { afterPaint, pageShown } from './lib/page-time';
import { LatencyMeter, PingStore } from './lib/ping';
import { subscriptionStore, useSettings, useStoredSubscriptions, type ListChange } from './lib/persisted';
import { SettingsView } from './views/SettingsView';
import { RoutingView } from './views/RoutingView';

const ignore = () => {};
const POLL_MS = 2500;

/**
 * At the page's start, its children come in a task of their own after it is
 * mounted: the first view is built under the splash apart from the frame
 * around it, not in one long task with it. Mounted later (a change of view),
 * it shows them at once.
 */
function LaterAtStart({ later, children }: { later: boolean; children: ReactNode }) {
  const [shown, setShown] = useState(!later);
  useEffect(() => {
    if (shown) return;
    const ch = new MessageChannel();
    ch.port1.onmessage = () => setShown(true);
    ch.port2.postMessage(null);
    return () => ch.port1.close();
  }, [shown]);
  return shown ? children : null;
}

/** Registers a shell event listener for as long as the deps stay the same. */
function useShellListener(register: () => Promise<() => void>, deps: unknown[]) {
  useEffect(() => {
    let live = true;
    let stop: (() => void) | null = null;
    register()
      .then((f) => (live ? (stop = f) : f()))
      .catch(ignore);
    return () => {
      live = false;
      stop?.();
    };
  }, deps);
}

export function MainApp() {
  const [errorBar, setErrorBar] = useState<string | null>(null);
  const [notices, setNotices] = useState<string[]>([]);
  const addNotice = useCallback((text: string) => setNotices((n) => (n.includes(text) ? n : [...n, text])), []);
  const [settings, setSetting] = useSettings(addNotice);
  const [view, setView] = useState<MainView>(initialView);
  const systemDark = useSystemPrefersDark();
  const look = frameLook(settings, systemDark);

  const { subs, change, prepare, loading, complete } = useStoredSubscriptions(addNotice, setErrorBar);
  const [selection, setSelection] = useState<ServerSelection | null>(loadSelection);
  const [activeId, setActiveId] = useState<string | null>(loadActiveSubId);
  const [status, setStatusState] = useState<CoreStatus>({ state: 'disconnected' });
  const [busyCount, setBusyCount] = useState(0);
  const [connectedSince, setConnectedSince] = useState<number | null>(null);
  const [addOpen, setAddOpen] = useState(false);
  const [editing, setEditing] = useState<Subscription | null>(null);
  const [updateOffer, setUpdateOffer] = useState<UpdateInfo | null>(null);
  const [splashDone, setSplashDone] = useState(false);

  const selected = useMemo(() => findSelectedProfile(subs, selection), [subs, selection]);
  const activeSub = useMemo(() => activeSubscription(subs, activeId), [subs, activeId]);
  const connected = status.state === 'connected';

  // Event handlers and timers read the latest values through these.
  const statusRef = useRef(status);
  statusRef.current = status;
  const selectedRef = useRef<Profile | null>(selected);
  selectedRef.current = selected;
  const selectionRef = useRef(selection);
  selectionRef.current = selection;
  const subsRef = useRef(subs);
  subsRef.current = subs;
  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  useEffect(() => {
    setAutostart(settings.autostart).catch(ignore);
  }, [settings.autostart]);

  // The tray hears of each state once; a connect reports "connecting" itself,
  // before the command that holds the shell while it runs.
  const trayShown = useRef<string | null>(null);
  const reportTray = useCallback((state: CoreStatus['state'], profileName?: string | null) => {
    const label = trayLabel(state, profileName);
    const key = `${state}\n${label}`;
    if (trayShown.current === key) return Promise.resolve();
    trayShown.current = key;
    return updateTray(state, label);
  }, []);

  const setStatus = useCallback((s: CoreStatus | ((old: CoreStatus) => CoreStatus)) => {
    setStatusState((old) => {
      const next = typeof s === 'function' ? s(old) : s;
      statusRef.current = next;
      return next;
    });
  }, []);

  const toggleConnection = useCallback(async () => {
    setErrorBar(null);
    setBusyCount((n) => n + 1);
    try {
      const api = getApi();
      if (isLive(statusRef.current.state)) {
        setStatus(await api.disconnect());
      } else {
        const profile = selectedRef.current;
        if (profile) {
          const connecting: CoreStatus = { state: 'connecting' };
          statusRef.current = connecting;
          setStatus(connecting);
          // Commands run one after another in the shell: sent after the
          // connect, the tray would learn of it only once it is over.
          await reportTray('connecting');
          setStatus(await api.connect(profile));
        }
      }
    } catch (e) {
      const text = errorText(e);
      setErrorBar(text);
      setStatus((old) => ({ ...old, state: 'error', message: text }));
    } finally {
      setBusyCount((n) => n - 1);
    }
  }, [setStatus, reportTray]);

  // Storage follows the state; clearing the selection keeps its stored value.
  // What points into the list is written once the subscription it names is.
  useEffect(() => {
    if (selection) subscriptionStore.writePointer(KEY_SELECTED, selection.subId, () => saveSelection(selection));
  }, [selection]);
  useEffect(() => {
    if (activeId) subscriptionStore.writePointer(KEY_ACTIVE_SUB, activeId, () => saveActiveSubId(activeId));
  }, [activeId]);

  useEffect(() => {
    if (!selection) {
      const first = firstSelection(subs);
      if (first) setSelection(first);
    }
  }, [selection, subs]);

  useEffect(() => {
    if (subs.length > 0 && !subs.some((s) => s.id === activeId)) setActiveId(subs[0].id);
  }, [subs, activeId]);

  // A status answer equal to the shown one keeps it: a poll that changes
  // nothing redraws nothing.
  const takeStatus = useCallback((s: CoreStatus) => setStatus((old) => (sameStatus(old, s) ? old : s)), [setStatus]);

  useEffect(() => {
    let live = true;
    getApi()
      .status()
      .then((s) => live && takeStatus(s))
      .catch(ignore);
    return () => {
      live = false;
    };
  }, [takeStatus]);

  useEffect(() => {
    void reportTray(status.state, status.profile_name);
  }, [status.state, status.profile_name, reportTray]);

  useEffect(() => {
    if (status.state !== 'connected') return;
    let live = true;
    const t = setInterval(() => {
      getApi()
        .status()
        .then((s) => live && takeStatus(s))
        .catch(ignore);
    }, POLL_MS);
    return () => {
      live = false;
      clearInterval(t);
    };
  }, [status.state, takeStatus]);

  useEffect(() => setConnectedSince(status.state === 'connected' ? Date.now() : null), [status.state]);

  const selectedName = selected?.name ?? null;
  useEffect(() => {
    if (!isInShell()) return;
    const body = notificationFor(status, selectedRef.current);
    if (body) sendNotification('Tesmir', body).catch(ignore);
  }, [status.state, status.message, selectedName, selection?.subId]);

  useShellListener(() => onUpdateAvailable((info) => setUpdateOffer(info)), []);
  useShellListener(() => onGlobalShortcut((p) => p === 'toggle-vpn' && void toggleConnection()), [toggleConnection]);
  useShellListener(
    () => onTrayConnect(() => !isLive(statusRef.current.state) && void toggleConnection()),
    [status.state, toggleConnection],
  );
  useShellListener(
    () => onTrayDisconnect(() => isLive(statusRef.current.state) && void toggleConnection()),
    [status.state, toggleConnection],
  );

  // The latency table lives outside the window's state: its figures redraw
  // their own rows and nothing else.
  const [pings] = useState(() => new PingStore());
  const [meter] = useState(() => new LatencyMeter(pings, { method: () => settingsRef.current.pingMethod, shown: pageShown }));
  useEffect(() => {
    // Hidden, the ripple waits; shown again, it catches up at once.
    const resume = () => pageShown() && meter.resume();
    document.addEventListener('visibilitychange', resume);
    return () => {
      document.removeEventListener('visibilitychange', resume);
      meter.stop();
    };
  }, [meter]);
  const pingAll = useCallback(() => meter.pingAllServers(subsRef.current), [meter]);
  const pingOne = useCallback((subId: string, name: string) => meter.pingServer(subId, name), [meter]);
  // A list kept in IndexedDB may arrive after the first paint: it is measured
  // then. The ripple starts once the view's first frames are painted: marking
  // every server measuring and queueing its figure is no part of showing it.
  useEffect(() => {
    if (!loading && complete && (view === 'connect' || view === 'servers')) return afterPaint(pingAll);
  }, [view, pingAll, loading, complete]);
  const lastMethod = useRef(settings.pingMethod);
  useEffect(() => {
    if (lastMethod.current === settings.pingMethod) return;
    lastMethod.current = settings.pingMethod;
    pingAll();
  }, [settings.pingMethod, pingAll]);

  const selectServer = useCallback((subId: string, profile: Profile) => setSelection({ subId, name: profile.name }), []);
  const makeActive = useCallback((id: string) => {
    setActiveId(id);
    const sub = subsRef.current.find((s) => s.id === id);
    if (sub && sub.servers.length > 0) setSelection({ subId: id, name: sub.servers[0].name });
  }, []);
  const editSubscription = useCallback((id: string, changes: SubscriptionEdit) => {
    void change((list) => replaceSubscription(list, id, (s) => ({ ...s, ...changes })));
  }, [change]);
  const deleteSubscription = useCallback((id: string) => {
    void change((list) => list.filter((s) => s.id !== id));
    if (selectionRef.current?.subId === id) setSelection(null);
  }, [change]);
  // A new server list is written ahead, so the change that shows it is
  // stored in its own task; were that write refused, the change tries again
  // and says why.
  const storeAndShow = useCallback(async (make: ListChange) => {
    await prepare(make).catch(ignore);
    return change(make);
  }, [prepare, change]);
  const refreshOne = useCallback(async (sub: Subscription, keepTitle = true) => {
    if (!sub.url) return;
    let fresh: Subscription;
    try {
      fresh = await getApi().refreshSubscription(sub);
    } catch {
      return; // a refresh that fails keeps the old subscription
    }
    await storeAndShow((list) => replaceSubscription(list, sub.id, (old) => mergeRefreshed(old, fresh, keepTitle)));
  }, [storeAndShow]);
  const refreshAll = useCallback(async () => {
    for (const sub of subsRef.current) await refreshOne(sub, false);
  }, [refreshOne]);
  const handleAdd = useCallback(async (text: string, source: string) => {
    let sub: Subscription;
    try {
      sub = await getApi().addSubscription(text, source);
    } catch (e) {
      setErrorBar(errorText(e));
      return;
    }
    await storeAndShow((list) => placeSubscription(list, sub));
    if (!selectionRef.current && sub.servers.length > 0) setSelection({ subId: sub.id, name: sub.servers[0].name });
    setAddOpen(false);
  }, [storeAndShow]);
  const openAdd = useCallback(() => setAddOpen(true), []);
  const finishSplash = useCallback(() => setSplashDone(true), []);

  const list = (
    <ServerList
      subscriptions={subs}
      pings={pings}
      selection={selection}
      activeProfileName={connected ? status.profile_name ?? null : null}
      activeSubId={activeSub?.id ?? null}
      connected={connected}
      sortOrder={settings.sortOrder}
      onSelect={selectServer}
      onMakeActive={makeActive}
      onEdit={setEditing}
      onDelete={deleteSubscription}
      onPing={pingOne}
      onPingAll={pingAll}
      onRefreshAll={refreshAll}
      onRefreshOne={refreshOne}
      onOpenAdd={openAdd}
    />
  );

  let stage: ReactNode;
  let stageKey: string = view;
  if (loading) {
    stageKey = 'loading';
    stage = <div className="view stage-loading" data-testid="subs-loading">Загружаю подписки…</div>;
  } else if (subs.length === 0) {
    stageKey = 'onboarding';
    stage = (
      <div className="view onboarding glass-panel" data-testid="onboarding">
        <div className="onboarding-mark" aria-hidden="true" />
        <h1>Добавьте подписку</h1>
        <p>Вставьте ссылку, добавьте из буфера или импортируйте QR-код. Поддерживаются и наши, и сторонние подписки.</p>
        <AddPanel onAdd={handleAdd} autoFocus />
      </div>
    );
  } else if (view === 'connect') {
    stage = (
      <div className="connect-view">
        {list}
        <ConnectPanel
          state={status.state}
          location={locationLine(status, selected)}
          busy={busyCount > 0}
          hasSelection={selected != null}
          tunMode={settings.tunMode}
          onTunMode={(on) => setSetting('tunMode', on)}
          onToggle={() => void toggleConnection()}
        />
      </div>
    );
  } else if (view === 'servers') stage = <div className="servers-view">{list}</div>;
  else if (view === 'routing') stage = <RoutingView />;
  else stage = <SettingsView settings={settings} setSetting={setSetting} checkUpdate={checkUpdate} />;

  const fills = stageKey === 'connect' || stageKey === 'servers';
  return (
    <div className="app-frame" style={look.style} data-theme={look['data-theme']} data-style={look['data-style']} data-glass={look['data-glass']}>
      <div className="app-backdrop" aria-hidden="true" />
      <TopBar view={view} onView={setView} state={status.state} connectedSince={connectedSince} />
      <main className="stage">
        <AnimatePresence mode="wait" initial={false}>
          <motion.div
            key={stageKey}
            className={`stage-view${fills ? ' stage-view--fill' : ''}`}
            initial={{ opacity: 0, y: 10 }}
            animate={{ opacity: 1, y: 0 }}
            // The loading line only stands in until a stored list arrives
            // (behind the splash): the list does not wait for it to leave.
            exit={stageKey === 'loading' ? { opacity: 0, transition: { duration: 0 } } : { opacity: 0, y: -6 }}
            transition={{ duration: 0.28, ease: [0.16, 1, 0.3, 1] }}
          >
            <LaterAtStart later={!splashDone}>{stage}</LaterAtStart>
          </motion.div>
        </AnimatePresence>
      </main>
      {/* Messages take room of their own below the stage, one above the
          other, so none lies over another or over the view. */}
      <div className="message-dock" data-testid="message-dock">
        {notices.length > 0 && (
          <div className="storage-notice" role="status" data-testid="storage-notice">
            <div className="storage-notice-text">
              {notices.map((n) => <p key={n}>{n}</p>)}
            </div>
            <button type="button" className="icon-btn icon-btn--sm" aria-label="Скрыть" onClick={() => setNotices([])}><X size={13} /></button>
          </div>
        )}
        {errorBar && (
          <div className="error-bar" role="alert" data-testid="error-bar">
            <LongText text={errorBar} />
          </div>
        )}
        <AnimatePresence>{updateOffer && <UpdateToast key="update" info={updateOffer} onDismiss={() => setUpdateOffer(null)} />}</AnimatePresence>
      </div>
      {addOpen && (
        <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && setAddOpen(false)}>
          <div className="modal-sheet glass-panel" role="dialog" aria-label="Новая подписка">
            <div className="modal-head">
              <h3>Новая подписка</h3>
              <button type="button" className="icon-btn" aria-label="Закрыть" onClick={() => setAddOpen(false)}><X size={14} /></button>
            </div>
            <AddPanel onAdd={handleAdd} autoFocus />
          </div>
        </div>
      )}
      {editing && (
        <SubscriptionEditDialog
          sub={editing}
          onClose={() => setEditing(null)}
          onSave={(changes) => {
            editSubscription(editing.id, changes);
            setEditing(null);
          }}
        />
      )}
      {!splashDone && <SplashScreen onDone={finishSplash} />}
    </div>
  );
}
