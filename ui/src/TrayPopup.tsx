// The tray popup: it never connects itself, it asks the main window's page to.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ExternalLink, Power, Shield, ShieldOff } from 'lucide-react';
import { getApi, previewStartsConnected } from './api/api';
import { isInShell } from './api/bridge';
import { emitTrayConnect, emitTrayDisconnect, onTrayState, openMain, quitApp } from './api/native';
import { SAMPLE_CONNECTED_NAME } from './api/preview-data';
import { rememberedServerName } from './api/stored-list';
import { ConnectOrb } from './components/ConnectOrb';
import { usePageShown, useTicker } from './lib/page-time';
import { POPUP_TEXTS, popupStateOf, shownServer, stateFromTrayCode, type PopupState } from './lib/tray';

const ignore = () => {};

async function remembered(): Promise<string | null> {
  return (await rememberedServerName()) ?? (isInShell() ? null : SAMPLE_CONNECTED_NAME);
}

export function TrayPopup() {
  const [state, setState] = useState<PopupState>(() => (previewStartsConnected() ? 'connected' : 'disconnected'));
  const [profileName, setProfileName] = useState<string | null>(() => (previewStartsConnected() ? SAMPLE_CONNECTED_NAME : null));
  const [rememberedName, setRemembered] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    void remembered().then((name) => live && setRemembered(name));
    return () => {
      live = false;
    };
  }, []);

  // Counts the tray's events: an answer asked for before the latest event is
  // older news than that event and is dropped.
  const events = useRef(0);

  // The popup asks only while it is shown: hidden between clicks it costs
  // nothing, and it asks at once each time it opens. Its polls come on the
  // frames its orb draws anyway (a poll may come a fifth of a second late), so
  // they wake the page no more often than the orb does.
  const shown = usePageShown();
  const inShell = isInShell();
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const ask = useCallback(() => {
    const asked = events.current;
    getApi()
      .status()
      .then((s) => {
        if (!live.current || asked !== events.current) return;
        setState(popupStateOf(s?.state));
        setProfileName(s?.profile_name || null);
      })
      .catch(ignore);
  }, []);
  useEffect(() => {
    if (inShell && shown) ask();
  }, [inShell, shown, ask]);
  useTicker(ask, 1200, inShell);

  useEffect(() => {
    let stop: (() => void) | null = null;
    let live = true;
    onTrayState((p) => {
      events.current += 1;
      setState(stateFromTrayCode(p?.code));
      void remembered().then((name) => live && setRemembered(name));
    })
      .then((f) => (live ? (stop = f) : f()))
      .catch(ignore);
    return () => {
      live = false;
      stop?.();
    };
  }, []);

  const toggle = () => {
    if (state === 'connected' || state === 'connecting') {
      setState('disconnected');
      emitTrayDisconnect().catch(ignore);
    } else {
      setState('connecting');
      emitTrayConnect().catch(ignore);
    }
  };

  const server = shownServer(state, profileName, rememberedName);
  const texts = POPUP_TEXTS[state];
  return (
    <div className="tray-card" data-state={state} data-testid="tray-card">
      <div className="tray-glow" aria-hidden="true" />
      <div className="tray-brand">Tesmir <span>VPN</span></div>
      <ConnectOrb state={state} onClick={toggle} />
      <div className="tray-status" data-testid="tray-status">
        {state === 'connected' && <Shield size={14} />}
        {state === 'error' && <ShieldOff size={14} />}
        <span>{texts.status}</span>
      </div>
      <div className="tray-server" title={server.text} data-testid="tray-server">
        {server.flag ? <img className="tray-flag" src={server.flag} alt="" width={18} height={13} /> : <span className="tray-code">{server.code}</span>}
        <span className="tray-server-name">{server.text}</span>
      </div>
      <button type="button" className="tray-main" data-testid="tray-main" onClick={toggle}>
        <Power size={16} /> {texts.button}
      </button>
      <div className="tray-links">
        <button type="button" onClick={() => openMain().catch(ignore)}><ExternalLink size={14} /> Открыть</button>
        <button type="button" className="tray-quit" onClick={() => quitApp().catch(ignore)}>Выйти</button>
      </div>
    </div>
  );
}
