// The right-hand connection panel: state, the round button, steps, mode and the speed graph.
import { useEffect, useRef, useState } from 'react';
import { motion } from 'motion/react';
import { ArrowDown, ArrowUp, LoaderCircle, Power, ShieldCheck, TriangleAlert } from 'lucide-react';
import {
  GRAPH_H, GRAPH_SAMPLES, GRAPH_W, STATE_TITLE, graphArea, graphLine, knownState, stepSpeed, stepStates,
} from '../lib/connection';
import { useElapsedPeriods, useTicker } from '../lib/page-time';
import type { CoreState } from '../api/types';
import { LongText } from './LongText';

const STEPS = ['РЕЗОЛВ', 'ХЭНДШЕЙК', 'ТУННЕЛЬ', 'ОНЛАЙН'];

export function ConnectSteps({ state }: { state: CoreState }) {
  // The steps follow the clock from the moment connecting began.
  const [since, setSince] = useState<number | null>(null);
  // eslint-disable-next-line react-hooks/set-state-in-effect -- the clock is read once the state is committed, never while rendering
  useEffect(() => setSince(state === 'connecting' ? Date.now() : null), [state]);
  const index = useElapsedPeriods(state === 'connecting' ? since : null, 520, STEPS.length - 1);
  const marks = stepStates(state, index, STEPS.length);
  return (
    <ol className="steps" data-testid="connect-steps">
      {STEPS.map((label, i) => (
        <li key={label} className="step-item">
          {i > 0 && <span className={`step-wire${marks[i - 1] === 'done' ? ' is-done' : ''}`} />}
          <span className="step" data-step={marks[i]}>
            <span className="step-dot">{marks[i] === 'active' && <span className="pulse-ring" />}</span>
            <span className="step-label">{label}</span>
          </span>
        </li>
      ))}
    </ol>
  );
}

const zeros = () => new Array<number>(GRAPH_SAMPLES).fill(0);

export function SpeedGraph({ active }: { active: boolean }) {
  // The walk continues across connections for as long as this view lives.
  const walk = useRef<[number, number]>([52, 8]);
  const [down, setDown] = useState<number[]>(zeros);
  const [up, setUp] = useState<number[]>(zeros);
  // Stopped, the graph falls back to zero.
  const [wasActive, setWasActive] = useState(active);
  if (wasActive !== active) {
    setWasActive(active);
    if (!active) {
      setDown(zeros());
      setUp(zeros());
    }
  }
  // Made-up figures: while the page is hidden there is nobody to show them to.
  useTicker(() => {
    const [d, u] = stepSpeed(walk.current[0], walk.current[1]);
    walk.current = [d, u];
    setDown((s) => [...s.slice(1), d]);
    setUp((s) => [...s.slice(1), u]);
  }, 650, active);
  const peak = Math.round(Math.max(...down));
  const lastDown = Math.round(down[down.length - 1]);
  const lastUp = Math.round(up[up.length - 1]);
  return (
    <div className={`speed${active ? ' is-active' : ''}`} data-testid="speed-graph">
      <div className="speed-head">
        <span className="speed-title">ПОТОК</span>
        <span className="speed-peak">пик {peak}</span>
      </div>
      <svg className="speed-svg" viewBox={`0 0 ${GRAPH_W} ${GRAPH_H}`} preserveAspectRatio="none" aria-hidden="true">
        <defs>
          <linearGradient id="speed-fill" x1="0" y1="0" x2="0" y2="1">
            <stop offset="0" stopColor="var(--accent)" stopOpacity="0.35" />
            <stop offset="1" stopColor="var(--accent)" stopOpacity="0" />
          </linearGradient>
        </defs>
        {[0.25, 0.5, 0.75].map((g) => (
          <line key={g} className="speed-grid" x1="0" x2={GRAPH_W} y1={GRAPH_H * g} y2={GRAPH_H * g} />
        ))}
        <path className="speed-area" d={graphArea(down)} fill="url(#speed-fill)" />
        <path className="speed-line speed-line--down" d={graphLine(down)} />
        <path className="speed-line speed-line--up" d={graphLine(up)} />
      </svg>
      <div className="speed-legend">
        <span className="speed-fig speed-fig--down"><ArrowDown size={12} /> {lastDown} Мбит/с</span>
        <span className="speed-fig speed-fig--up"><ArrowUp size={12} /> {lastUp} Мбит/с</span>
      </div>
    </div>
  );
}

function Glyph({ state }: { state: CoreState }) {
  if (state === 'connecting') return <LoaderCircle size={44} strokeWidth={1.6} className="spin" />;
  if (state === 'connected') return <ShieldCheck size={44} strokeWidth={1.6} />;
  if (state === 'error') return <TriangleAlert size={42} strokeWidth={1.6} />;
  return <Power size={44} strokeWidth={1.6} />;
}

export interface ConnectPanelProps {
  state: CoreState | string;
  location: string;
  busy: boolean;
  hasSelection: boolean;
  tunMode: boolean;
  onTunMode: (on: boolean) => void;
  onToggle: () => void;
}

export function ConnectPanel({ state, location, busy, hasSelection, tunMode, onTunMode, onToggle }: ConnectPanelProps) {
  const s = knownState(state);
  const disabled = busy || (s === 'disconnected' && !hasSelection);
  return (
    <section className="connect-panel glass-panel" data-state={s} data-testid="connect-panel">
      <div className="connect-head">
        <div className="connect-title" data-testid="state-title">{STATE_TITLE[s]}</div>
        <LongText className="connect-location" testId="location-line" text={location} />
      </div>
      <div className="connect-orb">
        <span className="connect-halo" />
        {s === 'connecting' && <span className="connect-pulse" />}
        <motion.button
          type="button"
          className="connect-button"
          aria-label={s === 'connected' ? 'Отключить' : 'Подключить'}
          data-testid="connect-button"
          disabled={disabled}
          onClick={onToggle}
          whileHover={disabled ? undefined : { scale: 1.03 }}
          whileTap={disabled ? undefined : { scale: 0.96 }}
        >
          <Glyph state={s} />
        </motion.button>
      </div>
      <ConnectSteps state={s} />
      <div className="mode-select" role="radiogroup" aria-label="Режим подключения">
        <span className="mode-caption">Режим подключения</span>
        <div className="mode-options">
          {([[false, 'Прокси'], [true, 'Туннель']] as const).map(([on, label]) => (
            <button key={label} type="button" role="radio" aria-checked={tunMode === on} className={`mode-option${tunMode === on ? ' is-on' : ''}`} onClick={() => onTunMode(on)}>
              {label}
            </button>
          ))}
        </div>
      </div>
      <SpeedGraph active={s === 'connected'} />
    </section>
  );
}
