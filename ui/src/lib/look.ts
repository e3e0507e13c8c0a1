// Applies the settings to the outer frame: accent variables and the three look attributes.
import { useEffect, useState, type CSSProperties } from 'react';
import { switchValue } from '../api/switches';
import { accentVariables, glassAttribute, resolveAccent, themeAttribute, type UiSettings } from './settings';

/** Follows the system's dark preference; dark is assumed until the query answers. */
export function useSystemPrefersDark(): boolean {
  const [dark, setDark] = useState(true);
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const q = window.matchMedia('(prefers-color-scheme: dark)');
    setDark(q.matches);
    const onChange = (e: MediaQueryListEvent) => setDark(e.matches);
    q.addEventListener('change', onChange);
    return () => q.removeEventListener('change', onChange);
  }, []);
  return dark;
}

export interface FrameLook {
  style: CSSProperties;
  'data-theme': 'dark' | 'light';
  'data-style': string;
  'data-glass': string;
}

export function frameLook(settings: UiSettings, systemDark: boolean): FrameLook {
  const accent = resolveAccent(switchValue('accent'), settings.accent);
  return {
    style: accentVariables(accent) as unknown as CSSProperties,
    'data-theme': themeAttribute(switchValue('theme'), settings.theme, systemDark),
    'data-style': settings.connectionStyle,
    'data-glass': glassAttribute(switchValue('glass'), settings.transparency),
  };
}
