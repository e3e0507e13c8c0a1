// Timers that only draw something run while the page is shown: a hidden window
// (the main window in the tray, the popup between clicks) costs nothing.
import { useEffect, useLayoutEffect, useReducer, useRef, useSyncExternalStore, type RefObject } from 'react';

function subscribeShown(cb: () => void): () => void {
  document.addEventListener('visibilitychange', cb);
  return () => document.removeEventListener('visibilitychange', cb);
}

export const pageShown = () => typeof document === 'undefined' || document.visibilityState !== 'hidden';

export function usePageShown(): boolean {
  return useSyncExternalStore(subscribeShown, pageShown, () => true);
}

/** Runs `tick` every `ms` while `active` and the page is shown. */
export function useTicker(tick: () => void, ms: number, active: boolean): void {
  const shown = usePageShown();
  const latest = useRef(tick);
  latest.current = tick;
  useEffect(() => {
    if (!active || !shown) return;
    const t = setInterval(() => latest.current(), ms);
    return () => clearInterval(t);
  }, [ms, active, shown]);
}

/**
 * Whole periods passed since `since` (0 without it), at most `limit`. It
 * renders again at each period's end while the page is shown, and once more
 * when it is shown again, so the count is never stale on screen.
 */
export function useElapsedPeriods(since: number | null, period: number, limit = Infinity): number {
  const shown = usePageShown();
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const count = since == null ? 0 : Math.min(limit, Math.max(0, Math.floor((Date.now() - since) / period)));
  useEffect(() => {
    if (since == null || !shown) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const arm = () => {
      const elapsed = Date.now() - since;
      if (Math.floor(elapsed / period) >= limit) return;
      timer = setTimeout(() => {
        rerender();
        arm();
      }, period - (elapsed % period));
    };
    arm();
    return () => clearTimeout(timer);
  }, [since, period, limit, shown]);
  return count;
}

/**
 * An endless animation on the compositor while `active` (each keyframe names
 * its own easing to the next, as CSS keyframes do). When it stops, the
 * element eases from where the loop left it back to its own style in
 * `settleMs`, instead of jumping there.
 */
export function useLoopAnimation(
  ref: RefObject<HTMLElement | null>,
  active: boolean,
  keyframes: Keyframe[],
  duration: number,
  settleMs: number,
): void {
  useLayoutEffect(() => {
    const el = ref.current;
    if (!active || !el || typeof el.animate !== 'function') return;
    const loop = el.animate(keyframes, { duration, iterations: Infinity });
    return () => {
      const now = getComputedStyle(el);
      const from: Keyframe = { transform: now.transform, opacity: now.opacity, offset: 0 };
      loop.cancel();
      if (el.isConnected && settleMs > 0) el.animate([from], { duration: settleMs, easing: 'ease-out' });
    };
    // The keyframes are the caller's constants.
  }, [ref, active, duration, settleMs]);
}
