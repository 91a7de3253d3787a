// Knowledge import in Debian's Chromium, inside a page served by the browser test host under the
// release policy: a PDF with a text layer, a PDF without one (a scan) and a DOCX go through the
// pages' document reader, and a link goes through the loopback stand-in service. The PDF reader's
// worker must be the script of the embedded page assets, started by the page.
//
// No page loads the knowledge modules yet, so the test builds them with the pages' own Vite
// configuration into one script and evaluates it in the served page; the worker path compiled
// into that script is the one of the page build, and the host must serve it.
//
//   node web/e2e/knowledge.e2e.mjs <build dir>      (the build must have the target "testhost")
//
// Prints one PASS / FAIL line per check; exits 1 when any check fails or time runs out.
import { pdfFile, pdfStream, textPdf as textPdfOf } from './pdf.mjs';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import JSZip from 'jszip';
import { build } from 'vite';
import { startStandIn } from '../../tools/standin/server.mjs';
import {
  check, expectEqual, withTimeout, startHost, root, buildDirFrom, hostBinary, pageContract, tempProfile,
  launchChromium, firstPage, teardown, runTest, endRun,
} from './harness.mjs';

const webDir = join(root, 'web');
const TOTAL_LIMIT_MS = 150_000;
const WAIT_MS = 20_000;
const LABEL = 'setup';

const hostLog = [];
const pageLog = [];

/** The knowledge modules as one classic script defining `__vuvoKnowledge`, talking to `serviceUrl`. */
async function buildKnowledge(serviceUrl) {
  const previous = process.env.VITE_SERVICE_URL;
  const outDir = mkdtempSync(join(tmpdir(), 'vuvo-e2e-knowledge-'));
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
        lib: { entry: join(webDir, 'src/knowledge/index.ts'), formats: ['iife'], name: '__vuvoKnowledge' },
        rollupOptions: { output: { inlineDynamicImports: true } },
      },
    });
    const files = (Array.isArray(output) ? output : [output]).flatMap((o) => o.output);
    const chunk = files.find((file) => file.type === 'chunk' && file.isEntry);
    const worker = files.find((file) => file.type === 'asset' && /^assets\/pdf\.worker-[0-9a-f]+\.mjs$/.test(file.fileName));
    if (!chunk || !worker) throw new Error('the knowledge build produced no script or no PDF worker');
    return { script: chunk.code, workerPath: '/' + worker.fileName };
  } finally {
    if (previous === undefined) delete process.env.VITE_SERVICE_URL;
    else process.env.VITE_SERVICE_URL = previous;
    rmSync(outDir, { recursive: true, force: true });
  }
}

const PDF_LINES = ['Delivery takes one hour.', 'Support works from 9 to 18.'];

const textPdf = () => textPdfOf(PDF_LINES);

// A scan: one page that only draws a picture.
function scannedPdf() {
  const pixels = '\x00\xff\xff\x00';
  return pdfFile([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 4 0 R >> >> /Contents 5 0 R >>',
    pdfStream(pixels, '/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8'),
    pdfStream('q 500 0 0 700 50 50 cm /Im1 Do Q'),
  ]);
}

const DOCX_LINES = ['Доставка за час по всему городу.', 'Оплата картой или наличными.'];

async function docxFile() {
  const zip = new JSZip();
  zip.file('[Content_Types].xml', '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    + '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    + '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>');
  zip.file('_rels/.rels', '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    + '<Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>');
  zip.file('word/document.xml', '<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
    + DOCX_LINES.map((line) => `<w:p><w:r><w:t>${line}</w:t></w:r></w:p>`).join('') + '</w:body></w:document>');
  return zip.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' });
}

async function main() {
  const binary = hostBinary(buildDirFrom(process.argv[2]));

  const standIn = await startStandIn(0);
  const host = startHost(binary, [], hostLog);
  const profile = tempProfile();
  let context;
  try {
    const [port, knowledge, docx] = await Promise.all([host.port, buildKnowledge(standIn.url), docxFile()]);
    const origin = `http://127.0.0.1:${port}`;
    context = await launchChromium(profile);
    // No event stream: nothing here listens to the core.
    await context.addInitScript(pageContract, { origin, label: LABEL, events: false });
    const page = await firstPage(context, pageLog, { waitMs: WAIT_MS });
    const workers = [];
    page.on('worker', (worker) => workers.push(worker.url()));

    const served = await page.goto(`${origin}/index.html`);
    if (served?.status() !== 200) throw new Error(`the page did not load (${served?.status()})`);
    if (!/script-src 'self'/.test(served.headers()['content-security-policy'] ?? '')) {
      throw new Error('the page came without its policy');
    }
    await page.evaluate(`(() => { ${knowledge.script}\n; window.__vuvoKnowledge = __vuvoKnowledge; })()`);

    // Files are handed to the page as Base64 and read there exactly as chosen files are.
    const readFiles = (files) => page.evaluate(async (chosen) => {
      const toFile = ({ name, base64 }) => new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name);
      const outcome = await window.__vuvoKnowledge.readChosenFiles(chosen.map((f) => ({ file: toFile(f) })));
      return {
        documents: outcome.documents.map((d) => ({ source: d.source, text: d.text.replace(/\s+/g, ' ').trim() })),
        errors: outcome.errors,
      };
    }, files.map(([name, bytes]) => ({ name, base64: Buffer.from(bytes).toString('base64') })));

    await check('the page build serves the PDF worker from its embedded assets', async () => {
      const answer = await page.evaluate(async (path) => {
        const response = await fetch(path);
        return { status: response.status, type: response.headers.get('content-type') };
      }, knowledge.workerPath);
      expectEqual(answer, { status: 200, type: 'text/javascript; charset=utf-8' }, 'the worker script');
    });

    await check('a PDF with a text layer is read through the worker of the page assets', async () => {
      const outcome = await withTimeout(readFiles([['price.pdf', textPdf()]]), WAIT_MS, 'reading the PDF');
      expectEqual(outcome, { documents: [{ source: 'price.pdf', text: PDF_LINES.join(' ') }], errors: [] }, 'the PDF read');
      expectEqual(workers, [origin + knowledge.workerPath], 'workers the page started');
    });

    await check('a scanned PDF without a text layer gets the answer for scans', async () => {
      const outcome = await withTimeout(readFiles([['scan.pdf', scannedPdf()]]), WAIT_MS, 'reading the scan');
      expectEqual(outcome, {
        documents: [],
        errors: ['scan.pdf: Нет читаемого текста. Для сканов нужен PDF с текстовым слоем.'],
      }, 'the scan read');
      expectEqual(workers.length, 1, 'workers started (the first one is reused)');
    });

    await check('a DOCX is read by mammoth inside the page', async () => {
      const outcome = await withTimeout(readFiles([['faq.docx', docx]]), WAIT_MS, 'reading the DOCX');
      expectEqual(outcome, { documents: [{ source: 'faq.docx', text: DOCX_LINES.join(' ') }], errors: [] }, 'the DOCX read');
    });

    await check('a link is read by the service, asked by the page', async () => {
      const outcome = await page.evaluate(() => window.__vuvoKnowledge.readLinks('https://help.example.com/faq https://down.invalid/'));
      expectEqual(outcome.documents.map((d) => d.source), ['https://help.example.com/faq'], 'documents');
      expectEqual(outcome.errors, ['https://down.invalid/: Страница не открылась. Проверьте, что она доступна без входа.'], 'errors');
      const recorded = await fetch(`${standIn.url}/__stand-in/requests?path=/v1/knowledge/source`).then((r) => r.json());
      expectEqual(recorded.map((r) => [r.body.url, r.headers.origin]),
        [['https://help.example.com/faq', origin], ['https://down.invalid/', origin]], 'requests to the service');
    });

    await check('nothing broke the policy and no page error was thrown', async () => {
      const violations = await page.evaluate(() => window.__e2e_violations);
      expectEqual(violations, [], 'policy violations');
      const errors = pageLog.filter((line) => line.startsWith('page error'));
      if (errors.length) throw new Error(errors.join('; '));
    });

    await endRun(context, host);
  } finally {
    await teardown({ context, host, standIn, profile });
  }
}

await runTest({ name: 'the knowledge browser test', limitMs: TOTAL_LIMIT_MS, main, hostLog, pageLog });
