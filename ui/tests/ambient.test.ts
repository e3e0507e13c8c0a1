import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { AMBIENT_FRAME_MS, ambientTimeout, breathing, loopStyle, runAmbient, type AmbientLoop } from '../src/lib/ambient';

const BREATH = breathing(1600, { scale: 1, opacity: 1 }, { scale: 2, opacity: 0 });
const TURN: AmbientLoop = { duration: 7000, keyframes: [{ offset: 0, rotate: 0 }, { offset: 1, rotate: 360 }] };
const FADE: AmbientLoop = { duration: 2400, keyframes: [{ offset: 0, opacity: 0.4, easing: 'ease-out' }, { offset: 1, opacity: 0 }] };

describe('a loop at a moment of its cycle', () => {
  test.each([
    // Keyframes are met exactly, and cycles repeat either way.
    [BREATH, 0, { transform: 'scale(1)', opacity: '1' }],
    [BREATH, 800, { transform: 'scale(2)', opacity: '0' }],
    [BREATH, 1600, { transform: 'scale(1)', opacity: '1' }],
    [BREATH, -800, { transform: 'scale(2)', opacity: '0' }],
    // ease-in-out is symmetric: half way between two keyframes is half way.
    [BREATH, 400, { transform: 'scale(1.5)', opacity: '0.5' }],
    [BREATH, 1200, { transform: 'scale(1.5)', opacity: '0.5' }],
    // Linear, as a turn is.
    [TURN, 1750, { transform: 'rotate(90deg)' }],
    [TURN, 8750, { transform: 'rotate(90deg)' }],
  ] as const)('%#', (loop, ms, look) => {
    expect(loopStyle(loop, ms)).toEqual(look);
  });

  test('follows its easing between keyframes', () => {
    // A quarter into ease-in-out it has moved less than a quarter; ease-out runs ahead.
    const quarter = Number(loopStyle(BREATH, 200).transform!.slice(6, -1));
    expect(quarter).toBeGreaterThan(1.05);
    expect(quarter).toBeLessThan(1.25);
    expect(Number(loopStyle(FADE, 600).opacity)).toBeLessThan(0.3);
    // The easing comes back the way it went.
    expect(loopStyle(BREATH, 200)).toEqual(loopStyle(BREATH, 1400));
  });
});

describe('the ambient clock', () => {
  const target = () => ({ style: { transform: '', opacity: '', transition: '' } });
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    // Start between two frames of the grid.
    vi.advanceTimersByTime(1070);
  });
  afterEach(() => vi.useRealTimers());

  test('draws its loops on one grid, five frames a second, each from its own start', () => {
    const a = target();
    const b = target();
    const offA = runAmbient(a, TURN);
    // Drawn at once at the start of its cycle.
    expect(a.style.transform).toBe('rotate(0deg)');
    vi.advanceTimersByTime(350);
    const offB = runAmbient(b, TURN);
    const seen: string[][] = [];
    for (let i = 0; i < 10; i++) {
      vi.advanceTimersByTime(100);
      seen.push([a.style.transform, b.style.transform]);
    }
    // Looked at every 100 ms: every look is a frame of the 200 ms grid, and
    // the two loops stand as far apart as their starts.
    const frames = (transform: string) => ((Number(transform.slice(7, -4)) / 360) * 7000) / AMBIENT_FRAME_MS;
    for (const [ta, tb] of seen) {
      expect(frames(ta)).toBeCloseTo(Math.round(frames(ta)), 3);
      expect(frames(ta) - frames(tb)).toBeCloseTo(2, 3);
    }
    // From 1520 to 2420: the frames of 1400 to 2400, five a second.
    expect(new Set(seen.map(([t]) => t)).size).toBe(6);
    offA();
    const stopped = a.style.transform;
    vi.advanceTimersByTime(1000);
    expect(a.style.transform).toBe(stopped);
    expect(b.style.transform).not.toBe(seen[9][1]);
    offB();
    expect(vi.getTimerCount()).toBe(0);
  });

  test('writes a style only when the frame changes it', () => {
    const writes: string[] = [];
    const style = { _o: '', get opacity() { return this._o; }, set opacity(v: string) { writes.push(v); this._o = v; }, transform: '', transition: '' };
    // Still for half of each cycle: at rest from offset 0.5 on.
    const off = runAmbient({ style }, { duration: 2000, keyframes: [{ offset: 0, opacity: 1 }, { offset: 0.5, opacity: 0 }, { offset: 1, opacity: 0 }] });
    vi.advanceTimersByTime(2000);
    off();
    expect(writes.filter((w) => w === '0')).toHaveLength(1);
    expect(writes.length).toBeLessThanOrEqual(7);
  });

  test('timers run on a frame of the grid, never early, and can be cancelled', () => {
    const fired: number[] = [];
    ambientTimeout(() => fired.push(performance.now()), 250);
    const cancel = ambientTimeout(() => fired.push(-1), 300);
    cancel();
    vi.advanceTimersByTime(2000);
    // Asked at 1070 for 250 ms later: the first frame from 1320 is 1400.
    expect(fired).toEqual([1400]);
    expect(vi.getTimerCount()).toBe(0);
  });

  test('timers share the frames of running loops', () => {
    const a = target();
    const off = runAmbient(a, TURN);
    let at: [number, string] | null = null;
    ambientTimeout(() => (at = [performance.now(), a.style.transform]), 450);
    vi.advanceTimersByTime(1000);
    // Started on the frame of 1000; the timer's frame is 1600, drawn before it runs.
    expect(at).toEqual([1600, loopStyle(TURN, 600).transform]);
    off();
  });
});
