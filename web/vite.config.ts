// Page build: one entry (index.html) whose scripts, styles, font and pictures land under
// /assets/ with content-hashed names, plus the font's licence texts under /licenses/. The output
// folder is turned into the executable's embedded asset table, so nothing may be inlined into
// index.html: the release policy allows only hashed scripts from the program itself.
/// <reference types="vitest/config" />
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

// The version lives in the repository's VERSION file only.
const version = readFileSync(here('../VERSION'), 'utf8').trim();
// The policies live beside the native configuration, which serves the release one.
const policies = JSON.parse(readFileSync(here('../config/content_policy.json'), 'utf8')) as {
  release: string;
  development: string;
};

// Open Sans Regular and its licence come from Debian's fonts-open-sans (the npm font packages
// ship only WOFF subsets); the licence is the Apache 2.0 text the font is released under.
const fontDir = '/usr/share/fonts/truetype/open-sans';
const fontLicence = '/usr/share/common-licenses/Apache-2.0';

// The PDF reader's worker is a script of the page assets, present in every page build whether or
// not a page has loaded the reader yet, so that no worker ever comes from a blob: or remote
// address. Its content-hashed path is compiled into the reader; the development server serves it
// straight from the package.
const pdfWorkerSource = 'node_modules/pdfjs-dist/build/pdf.worker.min.mjs';

function pdfWorker(): Plugin {
  const file = here(pdfWorkerSource);
  const bytes = readFileSync(file);
  const hash = createHash('sha256').update(bytes).digest('hex').slice(0, 10);
  const fileName = `assets/pdf.worker-${hash}.mjs`;
  return {
    name: 'pdf-worker',
    config(_config, { command }) {
      const url = command === 'build' ? `/${fileName}` : `/${pdfWorkerSource}`;
      return { define: { __PDF_WORKER_URL__: JSON.stringify(url) } };
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName, source: bytes });
    },
  };
}

function openSansLicence(): Plugin {
  return {
    name: 'open-sans-licence',
    apply: 'build',
    buildStart() {
      for (const file of [`${fontDir}/OpenSans-Regular.ttf`, fontLicence]) {
        if (!existsSync(file)) this.error(`${file} is missing: install the Debian package fonts-open-sans`);
      }
    },
    generateBundle() {
      this.emitFile({
        type: 'asset',
        fileName: 'licenses/OpenSans-LICENSE.txt',
        source: readFileSync(fontLicence),
      });
    },
  };
}

export default defineConfig({
  define: { __APP_VERSION__: JSON.stringify(version) },
  resolve: { alias: { '@open-sans': fontDir } },
  esbuild: { jsx: 'automatic' },
  plugins: [openSansLicence(), pdfWorker()],
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 2048,
  },
  server: {
    port: 1420,
    strictPort: true,
    headers: { 'Content-Security-Policy': policies.development },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
