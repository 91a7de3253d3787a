// The text layer of a PDF, read with pdf.js. The pages run under a policy without eval or inline
// scripts, so pdf.js runs with script evaluation off, and its worker is a script of the page
// assets (never one made from a blob: or a remote address), created here rather than by pdf.js,
// which would quietly run the parser on the page's own thread when a worker cannot start. A worker
// that fails fails the read.

import type { PDFDocumentProxy, PDFPageProxy } from 'pdfjs-dist';
import type { TextContent } from 'pdfjs-dist/types/src/display/api';

declare const __PDF_WORKER_URL__: string;

export const PDF_TEXT_LIMIT = 120_000;
export const PDF_TOO_LONG = 'PDF больше 120 000 символов. Разделите его на части.';
const WORKER_FAILED = 'Не удалось запустить чтение PDF';

interface PdfRuntime {
  pdfjs: typeof import('pdfjs-dist');
  failed: Promise<never>;
}

let runtime: Promise<PdfRuntime> | null = null;

function startRuntime(): Promise<PdfRuntime> {
  runtime ??= import('pdfjs-dist').then((pdfjs) => {
    const worker = new Worker(new URL(__PDF_WORKER_URL__, location.href), { type: 'module' });
    const failed = new Promise<never>((_resolve, reject) => {
      const fail = () => {
        runtime = null; // the next read starts a new worker
        worker.terminate();
        reject(new Error(WORKER_FAILED));
      };
      worker.addEventListener('error', fail);
      worker.addEventListener('messageerror', fail);
    });
    failed.catch(() => undefined); // observed only by the reads it fails
    pdfjs.GlobalWorkerOptions.workerPort = worker;
    return { pdfjs, failed };
  }, (error: unknown) => {
    runtime = null;
    throw error;
  });
  return runtime;
}

// The page's text items, read from pdf.js's text stream by hand: its own getTextContent iterates
// the stream with `for await`, and WebKit's streams cannot be iterated that way.
async function textItems(page: PDFPageProxy): Promise<TextContent['items']> {
  const reader = (page.streamTextContent() as ReadableStream<TextContent>).getReader();
  const items: TextContent['items'] = [];
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return items;
      items.push(...value.items);
    }
  } finally {
    reader.releaseLock();
  }
}

async function pageTexts(document: PDFDocumentProxy): Promise<string> {
  const pages: string[] = [];
  let total = 0;
  for (let number = 1; number <= document.numPages; number++) {
    const page = await document.getPage(number);
    let text = '';
    for (const item of await textItems(page)) {
      if (!('str' in item)) continue; // marked-content boundaries carry no text
      const piece = item.str + (item.hasEOL ? '\n' : ' ');
      total += piece.length;
      if (total > PDF_TEXT_LIMIT) throw new Error(PDF_TOO_LONG);
      text += piece;
    }
    page.cleanup();
    pages.push(text);
  }
  return pages.join('\n\n');
}

export async function readPdfText(bytes: Uint8Array): Promise<string> {
  const { pdfjs, failed } = await startRuntime();
  const task = pdfjs.getDocument({
    data: bytes,
    isEvalSupported: false,
    enableXfa: false,
    disableFontFace: true,
    useWorkerFetch: false,
    verbosity: pdfjs.VerbosityLevel.ERRORS,
  });
  try {
    const document = await Promise.race([task.promise, failed]);
    return await Promise.race([pageTexts(document), failed]);
  } finally {
    await task.destroy().catch(() => undefined);
  }
}
