// The main window's latency table and the meter that fills it.
import { useCallback, useEffect, useState } from 'react';
import type { Subscription } from '../api/types';
import { afterPaint, pageShown } from './page-time';
import { LatencyMeter, PingStore, type PingMethod } from './ping';

/** A meter that reads the method in use as each figure comes; `use` changes it, true when it is new. */
function meterFor(pings: PingStore, first: PingMethod) {
  let method = first;
  const meter = new LatencyMeter(pings, { method: () => method, shown: pageShown });
  const use = (next: PingMethod) => {
    if (next === method) return false;
    method = next;
    return true;
  };
  return { meter, use };
}

export interface Latency {
  /** Lives outside the window's state: its figures redraw their own rows and nothing else. */
  pings: PingStore;
  pingAll: () => void;
  pingOne: (subId: string, name: string) => void;
}

/**
 * `list` reads the list as it is now. Each new `measureIn` other than null (the
 * view that shows the figures) starts a ripple over every server once its
 * first frames are painted; a new method measures every server anew.
 */
export function useLatency(list: () => Subscription[], method: PingMethod, measureIn: string | null): Latency {
  const [pings] = useState(() => new PingStore());
  const [{ meter, use }] = useState(() => meterFor(pings, method));
  useEffect(() => {
    // Hidden, the ripple waits; shown again, it catches up at once.
    const resume = () => pageShown() && meter.resume();
    document.addEventListener('visibilitychange', resume);
    return () => {
      document.removeEventListener('visibilitychange', resume);
      meter.stop();
    };
  }, [meter]);
  const pingAll = useCallback(() => meter.pingAllServers(list()), [meter, list]);
  const pingOne = useCallback((subId: string, name: string) => meter.pingServer(subId, name), [meter]);
  // Marking every server measuring and queueing its figure is no part of
  // showing the view: it waits for the view's first paint.
  useEffect(() => {
    if (measureIn != null) return afterPaint(pingAll);
  }, [measureIn, pingAll]);
  useEffect(() => {
    if (use(method)) pingAll();
  }, [use, method, pingAll]);
  return { pings, pingAll, pingOne };
}
