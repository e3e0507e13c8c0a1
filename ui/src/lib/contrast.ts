// Contrast between colours as the accessibility guidelines measure it, and
// the tones of a colour that keep it visible on a given background.

export type Rgb = readonly [number, number, number];
export type Rgba = readonly [number, number, number, number];

/** "#rgb", "#rrggbb", "#rrggbbaa", "rgb(…)" or "rgba(…)" (the forms a style sheet resolves to); null otherwise. */
export function parseColour(text: string): Rgba | null {
  const t = text.trim().toLowerCase();
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/.exec(t);
  if (hex) {
    let h = hex[1];
    if (h.length === 3) h = h.split('').map((c) => c + c).join('');
    const [r, g, b] = [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16));
    const a = h.length === 8 ? parseInt(h.slice(6, 8), 16) / 255 : 1;
    return [r, g, b, a];
  }
  const fn = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:\s*[,/]\s*([\d.]+%?))?\s*\)$/.exec(t);
  if (!fn) return null;
  const alpha = fn[4] == null ? 1 : fn[4].endsWith('%') ? parseFloat(fn[4]) / 100 : parseFloat(fn[4]);
  return [+fn[1], +fn[2], +fn[3], Math.min(1, Math.max(0, alpha))];
}

/** `top` laid over an opaque `bottom`. */
export function over(top: Rgba, bottom: Rgb): Rgb {
  const a = top[3];
  return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)) as unknown as Rgb;
}

export function relativeLuminance([r, g, b]: Rgb): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function contrastRatio(a: Rgb, b: Rgb): number {
  const [hi, lo] = [relativeLuminance(a), relativeLuminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

export function toHex(c: Rgb): string {
  return `#${c.map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')}`;
}

/**
 * The colour itself when it has `min` contrast against `background`; else the
 * nearest tone of it (towards black on a light background, towards white on a
 * dark one) that has.
 */
export function toneWithContrast(colour: Rgb, background: Rgb, min: number): Rgb {
  if (contrastRatio(colour, background) >= min) return colour;
  const target = relativeLuminance(background) > 0.18 ? 0 : 255;
  for (let step = 1; step <= 50; step++) {
    const k = step / 50;
    const tone = colour.map((c) => Math.round(c + (target - c) * k)) as unknown as Rgb;
    if (contrastRatio(tone, background) >= min) return tone;
  }
  return [target, target, target];
}

/** Of the inks, the one that reads best on `background`. */
export function readableInk<T extends string>(background: Rgb, inks: readonly T[]): T {
  let best = inks[0];
  let bestRatio = -1;
  for (const ink of inks) {
    const c = parseColour(ink);
    const ratio = c ? contrastRatio(c.slice(0, 3) as unknown as Rgb, background) : 0;
    if (ratio > bestRatio) [best, bestRatio] = [ink, ratio];
  }
  return best;
}
