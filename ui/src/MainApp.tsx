// The main window's page: it lays out the views and the dialogs over the
// window's state, which lives in the stores and hooks of lib/ (the list and
// settings in storage, the selection, the connection, the latency table).
import { useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { AnimatePresence, motion } from 'motion/react';
import { X } from 'lucide-react';
import { checkUpdate, onGlobalShortcut, onTrayConnect, onTrayDisconnect, onUpdateAvailable, setAutostart } from './api/native';
import { initialView, type MainView } from './api/switches';
import type { Subscription, UpdateInfo } from './api/types';
import { AddPanel } from './components/AddPanel';
import { ConnectPanel } from './components/ConnectPanel';
import { LongText } from './components/LongText';
import { ServerList } from './components/ServerList';
import { SplashScreen } from './components/SplashScreen';
import { SubscriptionEditDialog } from './components/SubscriptionEditDialog';
import { TopBar } from './components/TopBar';
import { UpdateToast } from './components/UpdateToast';
import { activeSubscription, findSelectedProfile, locationLine } from './lib/connection';
import { ConnectionStore, connectionInShell, useConnection } from './lib/connection-store';
import { useLatency } from './lib/latency';
import { frameLook, useSystemPrefersDark } from './lib/look';
import { useMessages } from './lib/messages';
import { useSettings, useStoredSubscriptions } from './lib/persisted';
import { useSelection } from './lib/selection';
import { useSubscriptionActions } from './lib/subscription-actions';
import { SettingsView } from './views/SettingsView';
import { RoutingView } from './views/RoutingView';

const ignore = () => {};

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

/** Listens to a shell event with `handler` for as long as both stay the same. */
function useShellListener<H>(listen: (handler: H) => Promise<() => void>, handler: H) {
  useEffect(() => {
    let live = true;
    let stop: (() => void) | null = null;
    listen(handler)
      .then((f) => (live ? (stop = f) : f()))
      .catch(ignore);
    return () => {
      live = false;
      stop?.();
    };
  }, [listen, handler]);
}

export function MainApp() {
  const { errorBar, setErrorBar, notices, addNotice, clearNotices } = useMessages();
  const [settings, setSetting] = useSettings(addNotice);
  const [view, setView] = useState<MainView>(initialView);
  const systemDark = useSystemPrefersDark();
  const look = frameLook(settings, systemDark);

  const stored = useStoredSubscriptions(addNotice, setErrorBar);
  const { subs, loading, complete } = stored;
  const picks = useSelection(subs, stored.list);
  const { selection, activeId } = picks;
  const actions = useSubscriptionActions(stored, picks, setErrorBar);
  const [addOpen, setAddOpen] = useState(false);
  const [editing, setEditing] = useState<Subscription | null>(null);
  const [updateOffer, setUpdateOffer] = useState<UpdateInfo | null>(null);
  const [splashDone, setSplashDone] = useState(false);

  const selected = useMemo(() => findSelectedProfile(subs, selection), [subs, selection]);
  const activeSub = useMemo(() => activeSubscription(subs, activeId), [subs, activeId]);

  const [connection] = useState(() => new ConnectionStore(connectionInShell(setErrorBar)));
  const { status, busy, connectedSince } = useConnection(connection);
  const connected = status.state === 'connected';
  useEffect(() => connection.start(), [connection]);
  useEffect(() => connection.select(selection, selected), [connection, selection, selected]);

  useEffect(() => {
    setAutostart(settings.autostart).catch(ignore);
  }, [settings.autostart]);

  const shortcut = useCallback((p: unknown) => p === 'toggle-vpn' && void connection.toggle(), [connection]);
  useShellListener(onUpdateAvailable, setUpdateOffer);
  useShellListener(onGlobalShortcut, shortcut);
  useShellListener(onTrayConnect, connection.connectFromTray);
  useShellListener(onTrayDisconnect, connection.disconnectFromTray);

  // A list kept in IndexedDB may arrive after the first paint: it is measured then.
  const measureIn = !loading && complete && (view === 'connect' || view === 'servers') ? view : null;
  const { pings, pingAll, pingOne } = useLatency(stored.list, settings.pingMethod, measureIn);

  const { add } = actions;
  const handleAdd = useCallback(async (text: string, source: string) => {
    if (await add(text, source)) setAddOpen(false);
  }, [add]);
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
      onSelect={picks.select}
      onMakeActive={picks.makeActive}
      onEdit={setEditing}
      onDelete={actions.remove}
      onPing={pingOne}
      onPingAll={pingAll}
      onRefreshAll={actions.refreshAll}
      onRefreshOne={actions.refreshOne}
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
          busy={busy}
          hasSelection={selected != null}
          tunMode={settings.tunMode}
          onTunMode={(on) => setSetting('tunMode', on)}
          onToggle={() => void connection.toggle()}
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
            <button type="button" className="icon-btn icon-btn--sm" aria-label="Скрыть" onClick={clearNotices}><X size={13} /></button>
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
            actions.edit(editing.id, changes);
            setEditing(null);
          }}
        />
      )}
      {!splashDone && <SplashScreen onDone={finishSplash} />}
    </div>
  );
}
