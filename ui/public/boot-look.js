// Runs as index.html is read, before the page's own script: gives the splash
// drawn by index.html the look that the page's first render will have (the
// theme of the stored settings, the shell's square edges), and takes it away
// in the tray popup, which never shows it. It reads what boot.tsx and
// themeAttribute (src/lib/settings.ts) read, and decides as they do.
(() => {
  const doc = document.documentElement;
  const frame = document.querySelector('.boot-frame');
  if (!frame) return;
  const query = location.search;
  if (doc.getAttribute('data-window') === 'tray' || query.includes('tray=on')) {
    frame.remove();
    return;
  }
  if (window.__shell__ != null || query.includes('native=on')) doc.setAttribute('data-shell', '');
  let setting;
  try {
    const stored = JSON.parse(localStorage.getItem('vurdo.settings.v2') ?? 'null');
    if (stored && typeof stored === 'object' && !Array.isArray(stored)) setting = stored.theme;
  } catch {
    // Unreadable settings start with the defaults.
  }
  const asked = new URLSearchParams(query).get('theme');
  let theme = 'dark';
  if (asked === 'light' || asked === 'dark') theme = asked;
  else if (setting === 'auto') theme = matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  else if (setting === 'light') theme = 'light';
  frame.setAttribute('data-theme', theme);
})();
