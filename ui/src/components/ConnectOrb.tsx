// The popup's round connect button, drawn as layers: halo, ring, arc, pulse, spinner, button.
import { motion, type Easing } from 'motion/react';
import { LoaderCircle, Power } from 'lucide-react';
import type { PopupState } from '../lib/tray';

export interface ConnectOrbProps {
  state: PopupState;
  disabled?: boolean;
  onClick: () => void;
}

const forever = (duration: number, ease: Easing) => ({ duration, ease, repeat: Infinity });

function buttonMotion(state: PopupState) {
  if (state === 'connected') return { animate: { scale: [1, 1.02, 1], x: 0 }, transition: forever(4.2, 'easeInOut') };
  if (state === 'error') return { animate: { x: [0, -3, 3, -2, 2, 0], scale: 1 }, transition: { duration: 0.4 } };
  return { animate: { scale: 1, x: 0 }, transition: { duration: 0.2 } };
}

export function ConnectOrb({ state, disabled = false, onClick }: ConnectOrbProps) {
  const connected = state === 'connected';
  const b = buttonMotion(state);
  return (
    <div className="orb" data-state={state} data-testid="orb">
      <motion.span
        className="orb-halo"
        animate={connected ? { scale: [1, 1.18, 1], opacity: [0.45, 0.85, 0.45] } : { scale: 1, opacity: state === 'error' ? 0.5 : 0.25 }}
        transition={connected ? forever(3.6, 'easeInOut') : { duration: 0.4 }}
      />
      <span className="orb-ring" />
      <span className="orb-arc" />
      {connected && (
        <motion.span className="orb-pulse" initial={{ scale: 1, opacity: 0.4 }} animate={{ scale: 1.8, opacity: 0 }} transition={forever(2.4, 'easeOut')} />
      )}
      {state === 'connecting' && <span className="orb-spinner" />}
      <motion.button
        key={state === 'error' ? 'error' : 'steady'}
        type="button"
        className="orb-button"
        aria-label={connected || state === 'connecting' ? 'Отключить' : 'Подключить'}
        disabled={disabled}
        onClick={onClick}
        animate={b.animate}
        transition={b.transition}
        whileHover={disabled ? undefined : { scale: 1.04 }}
        whileTap={disabled ? undefined : { scale: 0.93 }}
      >
        {state === 'connecting' ? <LoaderCircle className="orb-glyph orb-glyph--spin" strokeWidth={1.4} /> : <Power className="orb-glyph" strokeWidth={1.4} />}
      </motion.button>
    </div>
  );
}
