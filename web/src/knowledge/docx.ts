// The raw text of a DOCX file, extracted by mammoth. A DOCX is a ZIP archive, and a small archive
// can declare or inflate to gigabytes; before mammoth unpacks anything, every part is inflated
// once as a stream and counted, and an archive with too many parts or too much content is refused.
// Its XML parts are measured on the way: mammoth walks their trees recursively, so a part nested
// too deep is refused before it is parsed, as the program's other readers refuse such input.

import JSZip from 'jszip';
import { NestingMeter } from './nesting';

export const DOCX_ENTRY_LIMIT = 2_000;
export const DOCX_INFLATED_LIMIT = 64 * 1024 * 1024;
// Word's own documents nest a few dozen levels at most (a table in a table in a text box); the
// reader runs out of stack past about a thousand.
export const DOCX_NESTING_LIMIT = 64;
export const DOCX_TOO_LARGE = 'DOCX-файл распаковывается в слишком большой объём. Сохраните документ заново или разделите его на части.';
// Not shown as it is: the import reports a failed read as "не удалось прочитать".
export const DOCX_TOO_DEEP = 'DOCX part nests deeper than the reader allows';

export interface DocxLimits {
  entries: number;
  inflatedBytes: number;
  nesting: number;
}

export const DOCX_LIMITS: DocxLimits = {
  entries: DOCX_ENTRY_LIMIT,
  inflatedBytes: DOCX_INFLATED_LIMIT,
  nesting: DOCX_NESTING_LIMIT,
};

const isXmlName = (name: string) => /\.(xml|rels)$/i.test(name);

// JSZip's documented streaming reader, which its type declarations leave out.
interface StreamHelper {
  on(event: 'data', listener: (chunk: Uint8Array) => void): StreamHelper;
  on(event: 'error', listener: (error: unknown) => void): StreamHelper;
  on(event: 'end', listener: () => void): StreamHelper;
  resume(): StreamHelper;
  pause(): StreamHelper;
}

type StreamingEntry = JSZip.JSZipObject & { internalStream(type: 'uint8array'): StreamHelper };

const END_OF_DIRECTORY = 0x06054b50;

/**
 * The entry count the archive's end-of-directory record declares, or null without one. Read
 * before JSZip builds an object per entry, so that a directory of a million tiny entries is
 * refused before it costs memory.
 */
function declaredEntries(bytes: ArrayBuffer): number | null {
  const view = new DataView(bytes);
  const lowest = Math.max(0, bytes.byteLength - 22 - 0xffff); // the record ends with a comment of up to 64 KiB
  for (let at = bytes.byteLength - 22; at >= lowest; at--) {
    if (view.getUint32(at, true) === END_OF_DIRECTORY) return view.getUint16(at + 10, true);
  }
  return null;
}

/** Inflates one part as a stream; `onChunk` throws to stop it, and the promise fails with that. */
function streamEntry(entry: StreamingEntry, onChunk: (chunk: Uint8Array) => void): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    const stream = entry.internalStream('uint8array');
    stream
      .on('data', (chunk) => {
        try {
          onChunk(chunk);
        } catch (error) {
          stream.pause();
          reject(error);
        }
      })
      .on('error', reject)
      .on('end', resolve)
      .resume();
  });
}

function measuring(limit: number): (chunk: Uint8Array) => void {
  const meter = new NestingMeter();
  return (chunk) => {
    meter.feed(chunk);
    if (meter.maxDepth > limit) throw new Error(DOCX_TOO_DEEP);
  };
}

/**
 * Throws `DOCX_TOO_LARGE` when the archive holds too many parts or inflates beyond the limit, and
 * `DOCX_TOO_DEEP` when a part named as XML nests deeper than allowed.
 */
export async function checkInflatedSize(bytes: ArrayBuffer, limits: DocxLimits = DOCX_LIMITS): Promise<void> {
  // 0xffff also stands for the 64-bit form, which no document of this size needs.
  if ((declaredEntries(bytes) ?? 0) > limits.entries) throw new Error(DOCX_TOO_LARGE);
  const zip = await JSZip.loadAsync(bytes); // reads the directory only
  const entries = Object.values(zip.files).filter((entry) => !entry.dir) as StreamingEntry[];
  if (entries.length > limits.entries) throw new Error(DOCX_TOO_LARGE);
  let total = 0;
  for (const entry of entries) {
    const measure = isXmlName(entry.name) ? measuring(limits.nesting) : undefined;
    await streamEntry(entry, (chunk) => {
      total += chunk.byteLength;
      if (total > limits.inflatedBytes) throw new Error(DOCX_TOO_LARGE);
      measure?.(chunk);
    });
  }
}

/**
 * The parts mammoth parses go by the targets of the package's relationships, whatever their
 * names; one not named as XML (and so not measured yet) is measured before mammoth reads it.
 */
async function checkDocumentParts(bytes: ArrayBuffer, limit: number): Promise<void> {
  const [zipfile, reader] = await Promise.all([import('mammoth/lib/zipfile'), import('mammoth/lib/docx/docx-reader')]);
  const paths = await reader._findPartPaths(await zipfile.openArrayBuffer(bytes));
  const zip = await JSZip.loadAsync(bytes);
  for (const path of Object.values(paths)) {
    const entry = zip.file(path) as StreamingEntry | null;
    if (entry && !isXmlName(entry.name)) await streamEntry(entry, measuring(limit));
  }
}

export async function readDocxText(bytes: ArrayBuffer, limits: DocxLimits = DOCX_LIMITS): Promise<string> {
  await checkInflatedSize(bytes, limits);
  await checkDocumentParts(bytes, limits.nesting);
  const { default: mammoth } = await import('mammoth');
  // The browser build of mammoth reads "arrayBuffer", its Node build (the unit tests) "buffer".
  const input = { arrayBuffer: bytes, buffer: bytes } as unknown as { arrayBuffer: ArrayBuffer };
  const result = await mammoth.extractRawText(input);
  return result.value;
}
