// The popup's round connect button, drawn as layers: halo, ring, arc, pulse, spinner, button.
// Every endless layer moves by transform and opacity only, on a layer of its
// own; the ones that run while the popup rests are sampled on the ambient
// clock, a few frames a second, and the spinners of a connect run smoothly.
import { useLayoutEffect, useRef } from 'react';
import { LoaderCircle, Power } from 'lucide-react';
import type { PopupState } from '../lib/tray';
import { breathing, useAmbientLoop, type AmbientLoop } from '../lib/ambient';

export interface ConnectOrbProps {
  state: PopupState;
  disabled?: boolean;
  onClick: () => void;
}

const HALO_BREATH = breathing(3600, { scale: 1, opacity: 0.45 }, { scale: 1.18, opacity: 0.85 });
const BUTTON_BREATH = breathing(4200, { scale: 1 }, { scale: 1.02 });
const ARC_TURN: AmbientLoop = { duration: 7000, keyframes: [{ offset: 0, rotate: 0 }, { offset: 1, rotate: 360 }] };
const PULSE: AmbientLoop = {
  duration: 2400,
  keyframes: [
    { offset: 0, scale: 1, opacity: 0.4, easing: 'ease-out' },
    { offset: 1, scale: 1.8, opacity: 0 },
  ],
};
const SHAKE: Keyframe[] = [0, -3, 3, -2, 2, 0].map((x) => ({ transform: `translateX(${x}px)`, easing: 'ease-in-out' }));

export function ConnectOrb({ state, disabled = false, onClick }: ConnectOrbProps) {
  const connected = state === 'connected';
  const halo = useRef<HTMLSpanElement>(null);
  const arc = useRef<HTMLSpanElement>(null);
  const pulse = useRef<HTMLSpanElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  useAmbientLoop(halo, connected, HALO_BREATH, 400);
  useAmbientLoop(arc, true, ARC_TURN);
  useAmbientLoop(pulse, connected, PULSE);
  useAmbientLoop(button, connected, BUTTON_BREATH, 200);
  useLayoutEffect(() => {
    const el = button.current;
    if (state === 'error' && el && typeof el.animate === 'function') el.animate(SHAKE, { duration: 400 });
  }, [state]);
  return (
    <div className="orb" data-state={state} data-testid="orb">
      <span className="orb-halo" ref={halo} />
      <span className="orb-ring" />
      <span className="orb-arc" ref={arc} />
      {connected && <span className="orb-pulse" ref={pulse} />}
      {state === 'connecting' && <span className="orb-spinner" />}
      <span className="orb-shadow" />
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
