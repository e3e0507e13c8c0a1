// Timers that only draw something run while the page is shown: a hidden window
// (the main window in the tray, the popup between clicks) costs nothing.
import { useEffect, useLayoutEffect, useReducer, useRef, useSyncExternalStore } from 'react';
import { ambientTimeout } from './ambient';

function subscribeShown(cb: () => void): () => void {
  document.addEventListener('visibilitychange', cb);
  return () => document.removeEventListener('visibilitychange', cb);
}

export const pageShown = () => typeof document === 'undefined' || document.visibilityState !== 'hidden';

export function usePageShown(): boolean {
  return useSyncExternalStore(subscribeShown, pageShown, () => true);
}

/**
 * Runs `run` once the frame being prepared has been painted, and the one after
 * it has begun: the first task after that paint is left to whatever waits for
 * it. A hidden page, which paints nothing, runs it at once. Gives a function
 * that cancels it.
 */
export function afterPaint(run: () => void): () => void {
  let live = true;
  const go = () => live && run();
  if (!pageShown() || typeof requestAnimationFrame !== 'function') {
    const t = setTimeout(go, 0);
    return () => {
      live = false;
      clearTimeout(t);
    };
  }
  let frame = requestAnimationFrame(() => {
    frame = requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = go;
      ch.port2.postMessage(null);
    });
  });
  return () => {
    live = false;
    cancelAnimationFrame(frame);
  };
}

/**
 * Runs `tick` every `ms` while `active` and the page is shown, on the ambient
 * clock's frames: each tick may come up to one such frame late, never early,
 * and the ticks keep their period on average.
 */
export function useTicker(tick: () => void, ms: number, active: boolean): void {
  const shown = usePageShown();
  const latest = useRef(tick);
  useLayoutEffect(() => {
    latest.current = tick;
  }, [tick]);
  useEffect(() => {
    if (!active || !shown) return;
    let due = performance.now() + ms;
    let cancel = () => {};
    const arm = () => {
      cancel = ambientTimeout(() => {
        latest.current();
        due = Math.max(due + ms, performance.now());
        arm();
      }, due - performance.now());
    };
    arm();
    return () => cancel();
  }, [ms, active, shown]);
}

/**
 * Whole periods passed since `since` (0 without it), at most `limit`. It
 * renders again at each period's end while the page is shown (with `ambient`,
 * on the ambient clock's next frame: a figure that may lag a fifth of a second),
 * and once more when it is shown again, so the count is never stale on screen.
 */
export function useElapsedPeriods(since: number | null, period: number, limit = Infinity, ambient = false): number {
  const shown = usePageShown();
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  // Read at each render, which the timers below bring at each period's end.
  // eslint-disable-next-line react-hooks/purity
  const count = since == null ? 0 : Math.min(limit, Math.max(0, Math.floor((Date.now() - since) / period)));
  useEffect(() => {
    if (since == null || !shown) return;
    let cancel = () => {};
    const arm = () => {
      const elapsed = Date.now() - since;
      if (Math.floor(elapsed / period) >= limit) return;
      const next = () => {
        rerender();
        arm();
      };
      const ms = period - (elapsed % period);
      if (ambient) cancel = ambientTimeout(next, ms);
      else {
        const timer = setTimeout(next, ms);
        cancel = () => clearTimeout(timer);
      }
    };
    arm();
    return () => cancel();
  }, [since, period, limit, shown, ambient]);
  return count;
}
