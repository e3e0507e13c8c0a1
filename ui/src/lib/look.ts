// Applies the settings to the outer frame: accent variables and the three look attributes.
import { useSyncExternalStore, type CSSProperties } from 'react';
import { switchValue } from '../api/switches';
import { over, parseColour, readableInk, toHex, toneWithContrast, type Rgb } from './contrast';
import { accentVariables, glassAttribute, resolveAccent, themeAttribute, type UiSettings } from './settings';

// The surface of each theme that a mark in the accent is hardest to see on:
// the light theme's darkest, the dark theme's lightest.
const HARDEST_SURFACE: Record<'dark' | 'light', Rgb> = { light: [0xe8, 0xea, 0xef], dark: [0x16, 0x17, 0x1b] };

/**
 * The colour as the theme draws its fills, lines, rings and icons: itself when
 * it stands out 3:1 from every surface of the theme, else a tone of it that does.
 */
export function strongTone(colour: string, theme: 'dark' | 'light'): string {
  const c = parseColour(colour.startsWith('#') || colour.startsWith('rgb') ? colour : `#${colour}`);
  if (!c) return colour;
  return toHex(toneWithContrast(c.slice(0, 3) as unknown as Rgb, HARDEST_SURFACE[theme], 3));
}

const DARK_QUERY = '(prefers-color-scheme: dark)';
const canAsk = () => typeof window.matchMedia === 'function';
const prefersDark = () => !canAsk() || window.matchMedia(DARK_QUERY).matches;
const followDark = (changed: () => void) => {
  if (!canAsk()) return () => {};
  const q = window.matchMedia(DARK_QUERY);
  q.addEventListener('change', changed);
  return () => q.removeEventListener('change', changed);
};

/** Follows the system's dark preference (dark where it cannot be asked), from the first render on. */
export function useSystemPrefersDark(): boolean {
  return useSyncExternalStore(followDark, prefersDark);
}

export interface FrameLook {
  style: CSSProperties;
  'data-theme': 'dark' | 'light';
  'data-style': string;
  'data-glass': string;
}

export function frameLook(settings: UiSettings, systemDark: boolean): FrameLook {
  const accent = resolveAccent(switchValue('accent'), settings.accent);
  const theme = themeAttribute(switchValue('theme'), settings.theme, systemDark);
  return {
    style: { ...accentVariables(accent), '--accent-strong': strongTone(accent, theme) } as unknown as CSSProperties,
    'data-theme': theme,
    'data-style': settings.connectionStyle,
    'data-glass': glassAttribute(switchValue('glass'), settings.transparency),
  };
}

// Roughly the card a provider's banner lies on, in each theme.
const CARD_SURFACE: Record<'dark' | 'light', Rgb> = { light: [0xf5, 0xf6, 0xf8], dark: [0x10, 0x11, 0x14] };
const INKS: Record<'dark' | 'light', readonly string[]> = { light: ['#1a1c20', '#ffffff'], dark: ['#ffffff', '#1a1c20'] };
const BUTTON_INKS = ['#0a0b0d', '#ffffff'] as const;

/** A CSS colour as red, green, blue and alpha; what a style sheet resolves it to where it is not a plain form. */
export function readColour(text: string): readonly [number, number, number, number] | null {
  const plain = parseColour(text);
  if (plain || typeof document === 'undefined') return plain;
  const ctx = document.createElement('canvas').getContext?.('2d');
  if (!ctx) return null;
  ctx.fillStyle = '#01020300';
  ctx.fillStyle = text;
  return ctx.fillStyle === '#01020300' ? null : parseColour(String(ctx.fillStyle));
}

/**
 * Inks for a provider's banner: its text in each theme and its button's text,
 * each the one that reads on the colours the provider chose.
 */
export function bannerInks(bgColor?: string, buttonColor?: string): Record<string, string> {
  const out: Record<string, string> = {};
  const bg = bgColor ? readColour(bgColor) : null;
  const button = buttonColor ? readColour(buttonColor) : null;
  for (const theme of ['light', 'dark'] as const) {
    const under = bg ? over(bg, CARD_SURFACE[theme]) : CARD_SURFACE[theme];
    if (bg) out[`--banner-ink-${theme}`] = readableInk(under, INKS[theme]);
    if (button) out[`--banner-button-ink-${theme}`] = readableInk(over(button, under), BUTTON_INKS);
  }
  return out;
}
