// The raw text of a DOCX file, extracted by mammoth. A DOCX is a ZIP archive, and a small archive
// can declare or inflate to gigabytes; before mammoth unpacks anything, every part is inflated
// once as a stream and counted, and an archive with too many parts or too much content is refused.

import JSZip from 'jszip';

export const DOCX_ENTRY_LIMIT = 2_000;
export const DOCX_INFLATED_LIMIT = 64 * 1024 * 1024;
export const DOCX_TOO_LARGE = 'DOCX-файл распаковывается в слишком большой объём. Сохраните документ заново или разделите его на части.';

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

/** Throws `DOCX_TOO_LARGE` when the archive holds too many parts or inflates beyond the limit. */
export async function checkInflatedSize(bytes: ArrayBuffer): Promise<void> {
  // 0xffff also stands for the 64-bit form, which no document of this size needs.
  if ((declaredEntries(bytes) ?? 0) > DOCX_ENTRY_LIMIT) throw new Error(DOCX_TOO_LARGE);
  const zip = await JSZip.loadAsync(bytes); // reads the directory only
  const entries = Object.values(zip.files).filter((entry) => !entry.dir) as StreamingEntry[];
  if (entries.length > DOCX_ENTRY_LIMIT) throw new Error(DOCX_TOO_LARGE);
  let total = 0;
  for (const entry of entries) {
    await new Promise<void>((resolve, reject) => {
      const stream = entry.internalStream('uint8array');
      stream
        .on('data', (chunk) => {
          total += chunk.byteLength;
          if (total > DOCX_INFLATED_LIMIT) {
            stream.pause();
            reject(new Error(DOCX_TOO_LARGE));
          }
        })
        .on('error', reject)
        .on('end', resolve)
        .resume();
    });
  }
}

export async function readDocxText(bytes: ArrayBuffer): Promise<string> {
  await checkInflatedSize(bytes);
  const { default: mammoth } = await import('mammoth');
  // The browser build of mammoth reads "arrayBuffer", its Node build (the unit tests) "buffer".
  const input = { arrayBuffer: bytes, buffer: bytes } as unknown as { arrayBuffer: ArrayBuffer };
  const result = await mammoth.extractRawText(input);
  return result.value;
}
