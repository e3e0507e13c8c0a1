// The popup's round connect button, drawn as layers: halo, ring, arc, pulse, spinner, button.
// Every endless layer moves by transform and opacity only, on a layer of its
// own; the ones that run while the popup rests are sampled on the ambient
// clock, a few frames a second, and the spinners of a connect run smoothly.
import { useLayoutEffect, useRef } from 'react';
import { LoaderCircle, Power } from 'lucide-react';
import type { PopupState } from '../lib/tray';
import { useAmbientLoops } from '../lib/ambient';
import { useLoopAnimation } from '../lib/page-time';

export interface ConnectOrbProps {
  state: PopupState;
  disabled?: boolean;
  onClick: () => void;
}

const IN_OUT = 'ease-in-out';
const HALO_BREATH: Keyframe[] = [
  { transform: 'scale(1)', opacity: 0.45, easing: IN_OUT },
  { transform: 'scale(1.18)', opacity: 0.85, easing: IN_OUT },
  { transform: 'scale(1)', opacity: 0.45 },
];
const BUTTON_BREATH: Keyframe[] = [
  { transform: 'scale(1)', easing: IN_OUT },
  { transform: 'scale(1.02)', easing: IN_OUT },
  { transform: 'scale(1)' },
];
const SHAKE: Keyframe[] = [0, -3, 3, -2, 2, 0].map((x) => ({ transform: `translateX(${x}px)`, easing: IN_OUT }));

export function ConnectOrb({ state, disabled = false, onClick }: ConnectOrbProps) {
  const connected = state === 'connected';
  const halo = useRef<HTMLSpanElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const orb = useRef<HTMLDivElement>(null);
  useAmbientLoops(orb, [connected]);
  useLoopAnimation(halo, connected, HALO_BREATH, 3600, 400);
  useLoopAnimation(button, connected, BUTTON_BREATH, 4200, 200);
  useLayoutEffect(() => {
    const el = button.current;
    if (state === 'error' && el && typeof el.animate === 'function') el.animate(SHAKE, { duration: 400 });
  }, [state]);
  return (
    <div className="orb" data-state={state} data-testid="orb" ref={orb}>
      <span className="orb-halo" ref={halo} />
      <span className="orb-ring" />
      <span className="orb-arc" data-ambient />
      {connected && <span className="orb-pulse" data-ambient />}
      {state === 'connecting' && <span className="orb-spinner" />}
      <button
        ref={button}
        type="button"
        className="orb-button"
        aria-label={connected || state === 'connecting' ? 'Отключить' : 'Подключить'}
        disabled={disabled}
        onClick={onClick}
      >
        {state === 'connecting' ? <LoaderCircle className="orb-glyph orb-glyph--spin" strokeWidth={1.4} /> : <Power className="orb-glyph" strokeWidth={1.4} />}
      </button>
    </div>
  );
}
