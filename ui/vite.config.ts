import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { join } from 'node:path';

const flagDir = join(import.meta.dirname, 'node_modules/flag-icons/flags/4x3');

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
  plugins: [react(), flags(), preloadFonts()],
  build: { outDir: 'dist', emptyOutDir: true, chunkSizeWarningLimit: 800 },
});
