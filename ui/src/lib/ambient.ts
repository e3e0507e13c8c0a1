// Ambient loops: the endless motion that only says "alive" (the status chip's
// pulsing dot, the popup orb's breathing halo and button, its pulse ring and
// slowly turning arc). Drawn at the display's rate, each costs a frame sixty
// times a second whether or not anything else happens, and where there is no
// GPU each of those frames is painted on the processor. Here they are drawn on
// one shared clock, five frames a second: every loop's cycle (1.6, 2.4, 3.6,
// 4.2 and 7 s) is a whole number of these frames, so each cycle shows the same
// frames, its peak included, and all loops share each frame.
//
// A loop is not an animation of the page's engine: at each frame the clock
// works out its transform and opacity and writes them into the element's own
// style. An engine keeps a paused animation that is stepped this way on its
// animation clock, and where the page is painted on the processor that costs a
// quarter more a frame than a plain change of style.
//
// Motion that answers the user or runs for a moment (spinners while connecting,
// hover, a shake, the settling back when a loop ends) keeps the display's rate.
// Timers that only redraw a figure (the uptime, the speed graph) fire on the
// same frames, so a page at rest draws at most five frames a second.
import { useLayoutEffect, type RefObject } from 'react';

export const AMBIENT_FRAME_MS = 200;

export type LoopEasing = 'linear' | 'ease-in-out' | 'ease-out';

/** A point of a loop, as a CSS keyframe of transform and opacity would give it. */
export interface LoopKeyframe {
  /** Where in the cycle, from 0 to 1. */
  offset: number;
  scale?: number;
  /** Degrees. */
  rotate?: number;
  opacity?: number;
  /** The easing towards the next keyframe. */
  easing?: LoopEasing;
}

export interface AmbientLoop {
  duration: number;
  /** From offset 0 to offset 1, each naming the same properties. */
  keyframes: readonly LoopKeyframe[];
}

/** What a keyframe sets. */
export type LoopValues = Pick<LoopKeyframe, 'scale' | 'rotate' | 'opacity'>;

/** There and back: from `rest` to `peak` at half the cycle and back, both ways ease-in-out. */
export function breathing(duration: number, rest: LoopValues, peak: LoopValues): AmbientLoop {
  return {
    duration,
    keyframes: [
      { offset: 0, ...rest, easing: 'ease-in-out' },
      { offset: 0.5, ...peak, easing: 'ease-in-out' },
      { offset: 1, ...rest },
    ],
  };
}

/** What a loop writes into an element's style. */
export interface LoopStyle {
  transform?: string;
  opacity?: string;
}

// The CSS easings as cubic Bézier curves.
const CURVES: Record<Exclude<LoopEasing, 'linear'>, [number, number, number, number]> = {
  'ease-in-out': [0.42, 0, 0.58, 1],
  'ease-out': [0, 0, 0.58, 1],
};

function bezier([x1, y1, x2, y2]: [number, number, number, number], x: number): number {
  const at = (a: number, b: number, t: number) => 3 * a * t * (1 - t) * (1 - t) + 3 * b * t * t * (1 - t) + t * t * t;
  // x(t) rises from 0 to 1: halve the interval until t gives x.
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 32; i++) {
    const mid = (lo + hi) / 2;
    if (at(x1, x2, mid) < x) lo = mid;
    else hi = mid;
  }
  return at(y1, y2, (lo + hi) / 2);
}

function eased(easing: LoopEasing | undefined, p: number): number {
  return easing == null || easing === 'linear' ? p : bezier(CURVES[easing], p);
}

const round = (v: number) => Math.round(v * 10000) / 10000;

/** The loop's look `ms` into it (any time: cycles repeat). */
export function loopStyle(loop: AmbientLoop, ms: number): LoopStyle {
  const { keyframes } = loop;
  const x = (((ms % loop.duration) + loop.duration) % loop.duration) / loop.duration;
  let i = 0;
  while (i < keyframes.length - 2 && x >= keyframes[i + 1].offset) i++;
  const a = keyframes[i];
  const b = keyframes[i + 1];
  const span = b.offset - a.offset;
  const p = eased(a.easing, span > 0 ? Math.min(1, Math.max(0, (x - a.offset) / span)) : 1);
  const mix = (from: number | undefined, to: number | undefined) => (from == null || to == null ? undefined : round(from + (to - from) * p));
  const rotate = mix(a.rotate, b.rotate);
  const scale = mix(a.scale, b.scale);
  const opacity = mix(a.opacity, b.opacity);
  const out: LoopStyle = {};
  const parts = [rotate != null ? `rotate(${rotate}deg)` : '', scale != null ? `scale(${scale})` : ''].filter(Boolean);
  if (parts.length) out.transform = parts.join(' ');
  if (opacity != null) out.opacity = String(opacity);
  return out;
}

/** The part of an element the clock writes to. */
export interface LoopTarget {
  style: { transform: string; opacity: string; transition: string };
}

interface Running {
  target: LoopTarget;
  loop: AmbientLoop;
  start: number;
}

const loops = new Set<Running>();
/** Callbacks waiting for a frame, with the time each may run from. */
const waiting = new Map<() => void, number>();
let timer: ReturnType<typeof setTimeout> | undefined;
let watching = false;

const now = () => performance.now();
const onGrid = (t: number) => Math.round(t / AMBIENT_FRAME_MS) * AMBIENT_FRAME_MS;
const shown = () => typeof document === 'undefined' || document.visibilityState !== 'hidden';

function paint(running: Running, at: number): void {
  const look = loopStyle(running.loop, at - running.start);
  const { style } = running.target;
  // A frame that leaves a loop where it was writes nothing, so nothing is restyled.
  if (look.transform != null && style.transform !== look.transform) style.transform = look.transform;
  if (look.opacity != null && style.opacity !== look.opacity) style.opacity = look.opacity;
}

function tick(): void {
  timer = undefined;
  const t = now();
  const at = onGrid(t);
  for (const running of loops) paint(running, at);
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
 * Draws `loop` on `target` from its first keyframe on, on the ambient clock;
 * returns what stops it. Stopped, the target keeps the style of its last frame.
 * While it runs the target's own transitions are off: a style sheet's
 * transition of its opacity would otherwise run between every two frames, at
 * the display's rate.
 */
export function runAmbient(target: LoopTarget, loop: AmbientLoop): () => void {
  const running: Running = { target, loop, start: onGrid(now()) };
  loops.add(running);
  target.style.transition = 'none';
  paint(running, running.start);
  watchShown();
  arm();
  return () => {
    if (!loops.delete(running)) return;
    target.style.transition = '';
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
 * Draws `loop` on the element while `active`. When it stops, the element
 * eases in `settleMs` from where the loop left it back to its own style,
 * instead of jumping there.
 */
export function useAmbientLoop(ref: RefObject<HTMLElement | null>, active: boolean, loop: AmbientLoop, settleMs = 0): void {
  useLayoutEffect(() => {
    const el = ref.current;
    if (!active || !el) return;
    const stop = runAmbient(el, loop);
    return () => {
      stop();
      const from: Keyframe = { offset: 0 };
      if (el.style.transform) from.transform = el.style.transform;
      if (el.style.opacity) from.opacity = el.style.opacity;
      el.style.transform = '';
      el.style.opacity = '';
      if (el.isConnected && settleMs > 0 && typeof el.animate === 'function') el.animate([from], { duration: settleMs, easing: 'ease-out' });
    };
  }, [ref, active, loop, settleMs]);
}
