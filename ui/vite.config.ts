import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { join } from 'node:path';

const flagDir = join(import.meta.dirname, 'node_modules/flag-icons/flags/4x3');

// The program's version has one home, the project() line of the top CMakeLists.txt.
function programVersion(): string {
  const cmake = readFileSync(join(import.meta.dirname, '..', 'CMakeLists.txt'), 'utf8');
  const found = /project\(\s*tesmir\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+)/.exec(cmake);
  if (!found) throw new Error('no version in the project() line of CMakeLists.txt');
  return found[1];
}

// The flag images are served as flags/<key>.svg beside the page.
function flags(): Plugin {
  return {
    name: 'tesmir-flags',
    configureServer(server) {
      server.middlewares.use('/flags', (req, res, next) => {
        const file = join(flagDir, (req.url ?? '').replace(/^\//, '').split('?')[0]);
        if (!/^[a-z-]+\.svg$/.test(file.split('/').pop() ?? '') || !existsSync(file)) return next();
        res.setHeader('Content-Type', 'image/svg+xml');
        res.end(readFileSync(file));
      });
    },
    generateBundle() {
      for (const name of readdirSync(flagDir)) {
        if (name.endsWith('.svg')) this.emitFile({ type: 'asset', fileName: `flags/${name}`, source: readFileSync(join(flagDir, name)) });
      }
    },
  };
}

// The page's first script is an entry of its own, put before the main one:
// small, it runs while the main script still loads (see src/early.ts).
const EARLY = 'early';
function earlyStart(): Plugin {
  return {
    name: 'tesmir-early-start',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        const chunk = ctx.bundle && Object.values(ctx.bundle).find((c) => c.type === 'chunk' && c.isEntry && c.name === EARLY);
        if (ctx.bundle && !chunk) throw new Error('the early start script is missing from the build');
        const src = chunk ? `./${chunk.fileName}` : '/src/early.ts';
        // Before the first module script, and run as soon as it has loaded.
        const tag = `<script type="module" async crossorigin src="${src}"></script>`;
        const out = html.replace(/^(\s*)<script type="module"/m, `$1${tag}\n$1<script type="module"`);
        if (out === html) throw new Error('no module script in index.html to put the early start script before');
        return out;
      },
    },
  };
}

export default defineConfig({
  base: './',
  define: { __TESMIR_VERSION__: JSON.stringify(programVersion()) },
  plugins: [react(), flags(), earlyStart()],
  // Nothing is preloaded: the shell serves the page from its own scheme,
  // whose answers WebKit does not keep, so a preloaded file is fetched twice
  // and a script loaded on first use would be fetched at start. Fonts load
  // when the style sheet first uses them (the main window starts the rest
  // behind its splash).
  build: {
    outDir: 'dist', emptyOutDir: true, chunkSizeWarningLimit: 800, modulePreload: false,
    rollupOptions: { input: { index: join(import.meta.dirname, 'index.html'), [EARLY]: join(import.meta.dirname, 'src/early.ts') } },
  },
});
