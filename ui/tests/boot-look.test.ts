// @vitest-environment jsdom
// The splash that index.html draws before the page's script runs takes the
// look the page's own first render gives its frame.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, test } from 'vitest';
import { mergeSettings, themeAttribute } from '../src/lib/settings';

const ui = join(import.meta.dirname, '..');
const script = readFileSync(join(ui, 'public/boot-look.js'), 'utf8');
const root = /<div id="root">[\s\S]*?<\/div>\s*<script src="\/boot-look.js">/.exec(readFileSync(join(ui, 'index.html'), 'utf8'));

function boot({ query = '', stored = null as string | null, systemDark = true, label = null as string | null, shell = false }) {
  window.history.replaceState(null, '', `/${query}`);
  localStorage.clear();
  if (stored != null) localStorage.setItem('vurdo.settings.v2', stored);
  window.matchMedia = ((q: string) => ({ matches: q === '(prefers-color-scheme: dark)' && systemDark })) as unknown as typeof window.matchMedia;
  const doc = document.documentElement;
  doc.removeAttribute('data-shell');
  if (label) doc.setAttribute('data-window', label);
  else doc.removeAttribute('data-window');
  (window as { __shell__?: unknown }).__shell__ = shell ? {} : undefined;
  document.body.innerHTML = root![0].replace(/<script[^>]*>$/, '');
  new Function(script)();
  return document.querySelector('.boot-frame');
}

beforeEach(() => {
  expect(root, 'index.html holds the splash inside #root, then the script').not.toBeNull();
});

describe('the splash of index.html', () => {
  test.each([
    { stored: null },
    { stored: '{"theme":"light"}' },
    { stored: '{"theme":"dark"}' },
    { stored: '{"theme":"auto"}', systemDark: false },
    { stored: '{"theme":"auto"}', systemDark: true },
    { stored: '{"theme":5}' },
    { stored: '{"theme":"LIGHT"}' },
    { stored: 'not json' },
    { stored: '["light"]' },
    { stored: '{"theme":"dark"}', query: '?theme=light' },
    { stored: '{"theme":"light"}', query: '?theme=sepia' },
  ])('takes the theme the page gives its frame: %o', (c) => {
    const frame = boot(c);
    let stored: Record<string, unknown> | null = null;
    try {
      const v: unknown = JSON.parse(c.stored ?? 'null');
      if (v && typeof v === 'object' && !Array.isArray(v)) stored = v as Record<string, unknown>;
    } catch {
      /* the defaults */
    }
    const asked = new URLSearchParams(c.query ?? '').get('theme');
    expect(frame?.getAttribute('data-theme')).toBe(themeAttribute(asked, mergeSettings(stored).theme, c.systemDark ?? true));
  });

  test('is left out of the tray popup, and squared in the shell as the page squares its frame', () => {
    expect(boot({ label: 'tray' })).toBeNull();
    expect(boot({ query: '?tray=on' })).toBeNull();
    expect(boot({ label: 'main', shell: true })).not.toBeNull();
    expect(document.documentElement.hasAttribute('data-shell')).toBe(true);
    boot({});
    expect(document.documentElement.hasAttribute('data-shell')).toBe(false);
    boot({ query: '?native=on' });
    expect(document.documentElement.hasAttribute('data-shell')).toBe(true);
  });
});
