// Serves the built page on the loopback and drives Debian's chromium headless.
// Every request that is not for the loopback server is refused, so no test reaches the network.
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const dist = join(import.meta.dirname, '..', 'dist');

// The policy the shell serves the page with, read from the shell's own source
// so the two cannot drift apart.
export const PAGE_POLICY = (() => {
  const source = readFileSync(join(import.meta.dirname, '..', '..', 'src', 'shell', 'page_policy.cpp'), 'utf8');
  const m = /content_security_policy\(\)\s*\{\s*return\s*"([^"]+)"/.exec(source);
  if (!m) throw new Error('content security policy not found in src/shell/page_policy.cpp');
  return m[1];
})();
const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2', '.woff': 'font/woff', '.json': 'application/json', '.png': 'image/png',
};

/** Every response carries the shell's content security policy, as inside the window. */
export function serveDist(root = dist) {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = join(root, path);
    try {
      if (statSync(file).isDirectory()) file = join(file, 'index.html');
      const body = readFileSync(file);
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Content-Security-Policy': PAGE_POLICY });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, origin: `http://127.0.0.1:${server.address().port}` }));
  });
}

const ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

/** A fresh browser profile (its own --user-data-dir) for each page, so storage never leaks between tests. */
export async function openPage(origin, options = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'tesmir-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.TESMIR_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    timeout: 30_000,
    args: ARGS,
    viewport: { width: 1120, height: 740 },
    ...options,
  });
  context.setDefaultTimeout(30_000);
  context.setDefaultNavigationTimeout(45_000);
  await context.route('**/*', (route) =>
    route.request().url().startsWith(origin) ? route.continue() : route.abort('blockedbyclient'),
  );
  const page = context.pages()[0] ?? (await context.newPage());
  return {
    page,
    context,
    async close() {
      await context.close().catch(() => {});
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** One browser for a whole test file; each test takes a fresh context (its own storage). */
export async function launchBrowser() {
  return chromium.launch({ executablePath: process.env.TESMIR_CHROMIUM || '/usr/bin/chromium', headless: true, timeout: 30_000, args: ARGS });
}

export async function newContext(browser, origin, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1120, height: 740 }, ...options });
  context.setDefaultTimeout(30_000);
  context.setDefaultNavigationTimeout(45_000);
  await context.route('**/*', (route) =>
    route.request().url().startsWith(origin) ? route.continue() : route.abort('blockedbyclient'),
  );
  return context;
}

/**
 * The served page and one browser for a whole test file, with a hard bound on
 * the file whatever a browser does. Read `origin` and `browser` inside tests.
 */
export function sharedBrowser(limitMs) {
  const guard = setTimeout(() => {
    console.error('browser tests timed out');
    process.exit(1);
  }, limitMs);
  guard.unref();
  const shared = { origin: null, browser: null, server: null };
  before(async () => {
    ({ server: shared.server, origin: shared.origin } = await serveDist());
    shared.browser = await launchBrowser();
  });
  after(async () => {
    await shared.browser?.close();
    shared.server?.close();
  });
  return shared;
}

/** Storage the context's first page starts with; later pages (a restart) find what the page left. */
export function seedStorage(context, items) {
  return context.addInitScript((entries) => {
    if (localStorage.getItem('__seeded')) return;
    localStorage.setItem('__seeded', '1');
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
  }, items);
}
