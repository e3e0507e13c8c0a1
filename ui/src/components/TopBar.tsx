// The window's title bar: the whole bar drags the window, its buttons do not.
import { motion } from 'motion/react';
import { Minus, Square, X } from 'lucide-react';
import type { MainView } from '../api/switches';
import { closeWindow, minimizeWindow, startDraggingWindow, toggleMaximizeWindow } from '../api/native';
import { CHIP_TEXT, formatUptime, knownState } from '../lib/connection';
import { useRef } from 'react';
import { breathing, useAmbientLoop } from '../lib/ambient';
import { useElapsedPeriods } from '../lib/page-time';
import type { CoreState } from '../api/types';

const NAV: [MainView, string][] = [['connect', 'Главное'], ['routing', 'Маршрут'], ['settings', 'Настройки']];
const ignore = () => {};

export interface TopBarProps {
  view: MainView;
  onView: (v: MainView) => void;
  state: CoreState | string;
  /** When the page saw the connection come up; null while not connected. */
  connectedSince: number | null;
}

// The pulse: the dot dims while a ring of its colour grows 4 px out of it
// ((7 + 2 × 4) / 7 for a 7 px dot) and fades.
const DOT_DIM = breathing(1600, { opacity: 1 }, { opacity: 0.55 });
const DOT_RING = breathing(1600, { scale: 1, opacity: 1 }, { scale: 2.143, opacity: 0 });

/** The chip counts the uptime itself, so its ticks redraw the chip alone. */
function StatusChip({ state, connectedSince }: { state: CoreState; connectedSince: number | null }) {
  const live = state === 'connected' || state === 'connecting';
  const uptime = useElapsedPeriods(state === 'connected' ? connectedSince : null, 1000, Infinity, true);
  const dot = useRef<HTMLSpanElement>(null);
  const disc = useRef<HTMLSpanElement>(null);
  useAmbientLoop(dot, live, DOT_DIM);
  useAmbientLoop(disc, live, DOT_RING);
  return (
    <span className="status-chip" data-state={state} data-testid="status-chip">
      <span className="status-dot-box">
        <span className={`status-dot${live ? ' is-pulsing' : ''}`} ref={dot}>
          {live && (
            <span className="pulse-ring">
              <span className="pulse-disc" ref={disc} />
            </span>
          )}
        </span>
      </span>
      {CHIP_TEXT[state]}
      {state === 'connected' && uptime >= 1 ? ` · ${formatUptime(uptime)}` : ''}
    </span>
  );
}

export function TopBar({ view, onView, state, connectedSince }: TopBarProps) {
  const s = knownState(state);
  return (
    <header
      className="topbar"
      data-drag-region
      onMouseDown={(e) => {
        if (e.button !== 0 || (e.target as HTMLElement).closest('button, a, input')) return;
        startDraggingWindow().catch(ignore);
      }}
    >
      <div className="wordmark">Tesmir</div>
      <nav className="nav-pills" aria-label="Навигация">
        {NAV.map(([v, label]) => (
          <button type="button" key={v} className={`nav-pill${view === v ? ' is-on' : ''}`} aria-current={view === v ? 'page' : undefined} onClick={() => onView(v)}>
            {view === v && (
              <motion.span layoutId="nav-indicator" className="nav-indicator" transition={{ type: 'spring', stiffness: 520, damping: 34, mass: 0.8 }} />
            )}
            <span className="nav-pill-label">{label}</span>
          </button>
        ))}
      </nav>
      <div className="topbar-right">
        <StatusChip state={s} connectedSince={connectedSince} />
        <div className="win-buttons">
          <button type="button" className="win-btn" title="Свернуть" aria-label="Свернуть" onClick={() => minimizeWindow().catch(ignore)}><Minus size={14} /></button>
          <button type="button" className="win-btn" title="Развернуть" aria-label="Развернуть" onClick={() => toggleMaximizeWindow().catch(ignore)}><Square size={12} /></button>
          <button type="button" className="win-btn win-btn--close" title="Закрыть" aria-label="Закрыть" onClick={() => closeWindow().catch(ignore)}><X size={14} /></button>
        </div>
      </div>
    </header>
  );
}
