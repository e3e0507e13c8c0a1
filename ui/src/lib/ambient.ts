// Ambient loops: the endless motion that only says "alive" (the status chip's
// pulsing dot, the popup orb's breathing halo and button, its pulse ring and
// slowly turning arc). Drawn at the display's rate, each costs a frame sixty
// times a second whether or not anything else happens, and where there is no
// GPU each of those frames is painted on the processor. Here they are paused
// and sampled on one shared clock, five frames a second: every loop's cycle
// (1.6, 2.4, 3.6, 4.2 and 7 s) is a whole number of these frames, so each cycle
// shows the same frames, its peak included, and all loops share each frame.
// Motion that answers the user or runs for a moment (spinners while connecting,
// hover, a shake, the settling back when a loop ends) keeps the display's rate.
// Timers that only redraw a figure (the uptime, the speed graph) fire on the
// same frames, so a page at rest draws at most five frames a second.
import { useLayoutEffect, type DependencyList, type RefObject } from 'react';

export const AMBIENT_FRAME_MS = 200;

const loops = new Map<Animation, number>();
/** Callbacks waiting for a frame, with the time each may run from. */
const waiting = new Map<() => void, number>();
let timer: ReturnType<typeof setTimeout> | undefined;
let drawn = -1;
let watching = false;

const now = () => performance.now();
const onGrid = (t: number) => Math.round(t / AMBIENT_FRAME_MS) * AMBIENT_FRAME_MS;
const shown = () => typeof document === 'undefined' || document.visibilityState !== 'hidden';

function draw(at: number): void {
  drawn = at;
  for (const [animation, start] of loops) {
    const target = (animation.effect as KeyframeEffect | null)?.target;
    if (animation.playState === 'idle' || (target && !target.isConnected)) loops.delete(animation);
    else animation.currentTime = at - start;
  }
}

function tick(): void {
  timer = undefined;
  const t = now();
  const at = onGrid(t);
  if (at !== drawn) draw(at);
  for (const [cb, due] of waiting) {
    if (due > t + 1) continue;
    waiting.delete(cb);
    cb();
  }
  arm();
}

function arm(): void {
  if (timer !== undefined) clearTimeout(timer);
  timer = undefined;
  if ((loops.size === 0 && waiting.size === 0) || !shown()) return;
  let next = onGrid(now()) + AMBIENT_FRAME_MS;
  if (loops.size === 0) {
    // Only timers wait: wake for the first of them, on a frame of the grid.
    const due = Math.min(...waiting.values());
    next = Math.max(next, Math.ceil(due / AMBIENT_FRAME_MS) * AMBIENT_FRAME_MS);
  }
  timer = setTimeout(tick, Math.max(0, next - now()));
}

/** Hidden, nothing is drawn; shown again, the loops go on from where time has taken them. */
function watchShown(): void {
  if (watching || typeof document === 'undefined') return;
  watching = true;
  document.addEventListener('visibilitychange', () => (shown() ? tick() : arm()));
}

/**
 * Puts an endless animation on the ambient clock; returns what takes it off.
 * An animation already part-way through (a CSS loop sampled before) goes on
 * from its own time, so taking it off and back does not make it jump.
 */
export function sampleAmbient(animation: Animation): () => void {
  if (!loops.has(animation)) {
    const into = onGrid(Number(animation.currentTime ?? 0));
    animation.pause();
    animation.currentTime = into;
    loops.set(animation, onGrid(now()) - into);
    watchShown();
    arm();
  }
  return () => {
    loops.delete(animation);
    if (loops.size === 0) arm();
  };
}

/**
 * Runs `cb` on the first ambient frame at least `ms` from now; returns what
 * cancels it. Frames come only while the page is shown: for timers that only
 * redraw something, which is all this is for.
 */
export function ambientTimeout(cb: () => void, ms: number): () => void {
  const once = () => cb();
  waiting.set(once, now() + ms);
  watchShown();
  arm();
  return () => {
    waiting.delete(once);
    if (waiting.size === 0 && loops.size === 0) arm();
  };
}

/**
 * Samples on the ambient clock the endless CSS animations of the elements
 * marked `data-ambient` under `ref` (their pseudo-elements too), gathered
 * again whenever `deps` change.
 */
export function useAmbientLoops(ref: RefObject<Element | null>, deps: DependencyList): void {
  useLayoutEffect(() => {
    const root = ref.current;
    if (!root || typeof root.getAnimations !== 'function') return;
    const stops = root
      .getAnimations({ subtree: true })
      .filter((a) => {
        const effect = a.effect as KeyframeEffect | null;
        return effect?.getTiming().iterations === Infinity && effect.target?.hasAttribute('data-ambient');
      })
      .map(sampleAmbient);
    return () => stops.forEach((stop) => stop());
    // The caller names what changes the set of loops.
  }, deps);
}
