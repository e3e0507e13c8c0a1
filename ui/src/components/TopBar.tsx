// The window's title bar: the whole bar drags the window, its buttons do not.
import { motion } from 'motion/react';
import { Minus, Square, X } from 'lucide-react';
import type { MainView } from '../api/switches';
import { closeWindow, minimizeWindow, startDraggingWindow, toggleMaximizeWindow } from '../api/native';
import { CHIP_TEXT, formatUptime, knownState } from '../lib/connection';
import type { CoreState } from '../api/types';

const NAV: [MainView, string][] = [['connect', 'Главное'], ['routing', 'Маршрут'], ['settings', 'Настройки']];
const ignore = () => {};

export interface TopBarProps {
  view: MainView;
  onView: (v: MainView) => void;
  state: CoreState | string;
  uptime: number;
}

export function TopBar({ view, onView, state, uptime }: TopBarProps) {
  const s = knownState(state);
  const live = s === 'connected' || s === 'connecting';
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
        <span className="status-chip" data-state={s} data-testid="status-chip">
          <span className={`status-dot${live ? ' is-pulsing' : ''}`} />
          {CHIP_TEXT[s]}
          {s === 'connected' && uptime >= 1 ? ` · ${formatUptime(uptime)}` : ''}
        </span>
        <div className="win-buttons">
          <button type="button" className="win-btn" title="Свернуть" aria-label="Свернуть" onClick={() => minimizeWindow().catch(ignore)}><Minus size={14} /></button>
          <button type="button" className="win-btn" title="Развернуть" aria-label="Развернуть" onClick={() => toggleMaximizeWindow().catch(ignore)}><Square size={12} /></button>
          <button type="button" className="win-btn win-btn--close" title="Закрыть" aria-label="Закрыть" onClick={() => closeWindow().catch(ignore)}><X size={14} /></button>
        </div>
      </div>
    </header>
  );
}
