import { describe, expect, test } from 'vitest';
import { contrastRatio, parseColour, type Rgb } from '../src/lib/contrast';
import { bannerInks, strongTone } from '../src/lib/look';
import { ACCENT_SWATCHES, DEFAULT_ACCENT } from '../src/lib/settings';

const rgb = (c: string) => parseColour(c)!.slice(0, 3) as unknown as Rgb;
const SURFACES = { light: ['#ffffff', '#f5f6f8', '#eceef2', '#e8eaef'], dark: ['#000000', '#0a0b0d', '#101114', '#16171b'] };

describe('accent tones', () => {
  const accents = [DEFAULT_ACCENT, ...ACCENT_SWATCHES.map(([v]) => v).filter(Boolean), '#fff', '#101010'];
  test.each(['light', 'dark'] as const)('in the %s theme every accent stands out 3:1 from every surface', (theme) => {
    for (const accent of accents) {
      const tone = strongTone(accent, theme);
      for (const surface of SURFACES[theme]) expect(contrastRatio(rgb(tone), rgb(surface)), `${accent} on ${surface}`).toBeGreaterThanOrEqual(3);
    }
  });

  test('an accent that already stands out is kept; a pale one darkens in its own hue', () => {
    expect(strongTone('#8b5cf6', 'light')).toBe('#8b5cf6');
    expect(strongTone('#5b8cff', 'dark')).toBe('#5b8cff');
    const [r, g, b] = rgb(strongTone('#3fc7c2', 'light'));
    expect(r).toBeLessThan(g);
    expect(Math.abs(g - b)).toBeLessThan(8);
    expect(strongTone('e9eaef', 'light')).toMatch(/^#[0-9a-f]{6}$/);
  });
});

describe('banner inks', () => {
  test.each([
    // A dark provider banner reads in white in both themes; a pale one in dark ink.
    ['#1b1e2b', undefined, { '--banner-ink-light': '#ffffff', '--banner-ink-dark': '#ffffff' }],
    ['#ffe9a8', undefined, { '--banner-ink-light': '#1a1c20', '--banner-ink-dark': '#1a1c20' }],
    // A faint tint takes the theme's own ink.
    ['rgba(63,199,194,.14)', '#3fc7c2', {
      '--banner-ink-light': '#1a1c20', '--banner-ink-dark': '#ffffff',
      '--banner-button-ink-light': '#0a0b0d', '--banner-button-ink-dark': '#0a0b0d',
    }],
    [undefined, '#1d2a6b', { '--banner-button-ink-light': '#ffffff', '--banner-button-ink-dark': '#ffffff' }],
    [undefined, undefined, {}],
  ])('bannerInks(%j, %j)', (bg, button, want) => expect(bannerInks(bg, button)).toEqual(want));
});
