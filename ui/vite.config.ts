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

// Preload the text face's Cyrillic cuts, which every view needs at once.
function preloadFonts(): Plugin {
  return {
    name: 'tesmir-preload-fonts',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        if (!ctx.bundle) return [];
        return Object.keys(ctx.bundle)
          .filter((f) => /inter-cyrillic-(400|600)-normal.*\.woff2$/.test(f))
          .map((f) => ({
            tag: 'link',
            attrs: { rel: 'preload', as: 'font', type: 'font/woff2', href: `./${f}`, crossorigin: '' },
            injectTo: 'head' as const,
          }));
      },
    },
  };
}

export default defineConfig({
  base: './',
  define: { __TESMIR_VERSION__: JSON.stringify(programVersion()) },
  plugins: [react(), flags(), preloadFonts()],
  build: { outDir: 'dist', emptyOutDir: true, chunkSizeWarningLimit: 800 },
});
