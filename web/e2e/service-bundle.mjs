// The pages' service client (src/service) built with the pages' own Vite configuration into one
// classic script that defines `__vuvoService`, for a test to evaluate inside a served page.
// No page imports the client yet, so the page build holds no copy of it to reach.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const webDir = fileURLToPath(new URL('..', import.meta.url));

/** Builds the client with `serviceUrl` as its service address; resolves with the script text. */
export async function buildServiceClient(serviceUrl) {
  const previous = process.env.VITE_SERVICE_URL;
  const outDir = mkdtempSync(join(tmpdir(), 'vuvo-e2e-bundle-'));
  process.env.VITE_SERVICE_URL = serviceUrl;
  try {
    const output = await build({
      root: webDir,
      configFile: join(webDir, 'vite.config.ts'),
      mode: 'production',
      logLevel: 'warn',
      publicDir: false,
      build: {
        outDir,
        emptyOutDir: false,
        write: false,
        minify: false,
        lib: { entry: join(webDir, 'src/service/api.ts'), formats: ['iife'], name: '__vuvoService' },
      },
    });
    const outputs = Array.isArray(output) ? output : [output];
    const chunk = outputs.flatMap((o) => o.output).find((file) => file.type === 'chunk' && file.isEntry);
    if (!chunk) throw new Error('the service client build produced no script');
    return chunk.code;
  } finally {
    if (previous === undefined) delete process.env.VITE_SERVICE_URL;
    else process.env.VITE_SERVICE_URL = previous;
    rmSync(outDir, { recursive: true, force: true });
  }
}
