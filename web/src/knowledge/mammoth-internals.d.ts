// The two pieces of mammoth's reader that say which parts of a package it parses, so that those
// parts can be checked before it does; mammoth ships no declarations for them.
declare module 'mammoth/lib/zipfile' {
  export interface DocxFile {
    exists(name: string): boolean;
  }
  export function openArrayBuffer(bytes: ArrayBuffer): Promise<DocxFile>;
}

declare module 'mammoth/lib/docx/docx-reader' {
  import type { DocxFile } from 'mammoth/lib/zipfile';
  /** The main document and the parts related to it that mammoth reads as XML. */
  export function _findPartPaths(file: DocxFile): Promise<Record<string, string>>;
}
