// Reading the user's files and links into documents for a knowledge package, one at a time: each
// file or link that fails becomes one line of the error list and the others go on. The PDF and
// DOCX readers load only when such a file is chosen.

import { type SourceDocument, fetchLinkDocuments, htmlToText, splitDocument } from './documents';
import { type KnowledgePackage, PACKAGE_MESSAGES, validateKnowledgePackage } from './package';

export const FILE_LIMIT_BYTES = 10 * 1024 * 1024;
export const FILES_PER_CHOICE = 100;
export const LINKS_PER_REQUEST = 10;
export const LINK_FIELD_LIMIT = 20_000;
export const PREVIEW_LIMIT = 2_000;
export const PACKAGE_FILE_LIMIT_BYTES = 1_000_000;

export const IMPORT_MESSAGES = {
  fileTooLarge: 'Файл больше 10 МБ',
  unsupported: 'Поддерживаются TXT, MD, CSV, HTML, PDF и DOCX',
  tooManyFiles: 'Выберите папку до 100 файлов.',
  tooManyLinks: 'Добавляйте до 10 ссылок за раз.',
  unreadableFile: 'Не удалось прочитать файл',
} as const;

const ACCEPTED = /\.(txt|md|markdown|csv|html?|pdf|docx)$/i;
// Messages of the readers' own refusals; a library's failure is shown as "не удалось прочитать".
class ReadRefusal extends Error {}

export const isAcceptedName = (name: string) => ACCEPTED.test(name);

/**
 * A chosen file and its path inside the chosen folder; without a path, the one a folder picker
 * gave the file is used, and a file chosen on its own goes by its name.
 */
export interface ChosenFile {
  file: File;
  path?: string;
}

const sourceOf = ({ file, path }: ChosenFile) => path || pathInFolder(file) || file.name;

/** The path inside the folder of a file chosen with a folder picker, without the folder's own name. */
export function pathInFolder(file: File): string | undefined {
  const relative = (file as File & { webkitRelativePath?: string }).webkitRelativePath ?? '';
  const parts = relative.split('/');
  return parts.length > 1 ? parts.slice(1).join('/') : undefined;
}

async function refusing<T>(read: () => Promise<T>): Promise<T> {
  try {
    return await read();
  } catch (error) {
    throw error instanceof ReadRefusal ? error : new Error('');
  }
}

export async function readDocumentFile(chosen: ChosenFile): Promise<SourceDocument> {
  const { file } = chosen;
  if (file.size > FILE_LIMIT_BYTES) throw new Error(IMPORT_MESSAGES.fileTooLarge);
  if (!isAcceptedName(file.name)) throw new Error(IMPORT_MESSAGES.unsupported);
  const source = sourceOf(chosen);
  const lower = file.name.toLowerCase();
  let text: string;
  if (lower.endsWith('.pdf')) {
    const { readPdfText, PDF_TOO_LONG } = await import('./pdf');
    text = await refusing(async () => {
      try {
        return await readPdfText(new Uint8Array(await file.arrayBuffer()));
      } catch (error) {
        throw error instanceof Error && error.message === PDF_TOO_LONG ? new ReadRefusal(PDF_TOO_LONG) : error;
      }
    });
  } else if (lower.endsWith('.docx')) {
    const { readDocxText, DOCX_TOO_LARGE } = await import('./docx');
    text = await refusing(async () => {
      try {
        return await readDocxText(await file.arrayBuffer());
      } catch (error) {
        throw error instanceof Error && error.message === DOCX_TOO_LARGE ? new ReadRefusal(DOCX_TOO_LARGE) : error;
      }
    });
  } else {
    text = await refusing(() => file.text());
    if (/\.html?$/.test(lower)) text = htmlToText(text);
  }
  return { source, text };
}

const hiddenPath = (path: string) => path.split('/').some((part) => part.startsWith('.'));

export interface ImportOutcome {
  documents: SourceDocument[];
  errors: string[];
}

const failureText = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : fallback;

/**
 * Reads chosen files or a folder one after another, reporting "Читаю 3 из 7: name" before each.
 * Throws only when the choice as a whole is refused.
 */
export async function readChosenFiles(files: readonly ChosenFile[], onStatus: (status: string) => void = () => undefined): Promise<ImportOutcome> {
  const visible = files.filter((chosen) => !hiddenPath(sourceOf(chosen)));
  if (visible.length > FILES_PER_CHOICE) throw new Error(IMPORT_MESSAGES.tooManyFiles);
  const outcome: ImportOutcome = { documents: [], errors: [] };
  for (const [index, chosen] of visible.entries()) {
    const name = sourceOf(chosen);
    onStatus(`Читаю ${index + 1} из ${visible.length}: ${name}`);
    if (!isAcceptedName(chosen.file.name)) {
      outcome.errors.push(`${name}: формат не поддерживается`);
      continue;
    }
    try {
      const document = await readDocumentFile(chosen);
      splitDocument(document);
      outcome.documents.push(document);
    } catch (error) {
      outcome.errors.push(`${name}: ${failureText(error, 'не удалось прочитать')}`);
    }
  }
  return outcome;
}

/** The distinct links of the field's text; throws when there are more than a request may hold. */
export function linksOf(text: string): string[] {
  const links = [...new Set(text.slice(0, LINK_FIELD_LIMIT).split(/\s+/).filter(Boolean))];
  if (links.length > LINKS_PER_REQUEST) throw new Error(IMPORT_MESSAGES.tooManyLinks);
  return links;
}

/** Has the service fetch each link of the field, one after another, with "Загружаю ссылку 1 из 3". */
export async function readLinks(text: string, onStatus: (status: string) => void = () => undefined): Promise<ImportOutcome> {
  const links = linksOf(text);
  const outcome: ImportOutcome = { documents: [], errors: [] };
  for (const [index, link] of links.entries()) {
    onStatus(`Загружаю ссылку ${index + 1} из ${links.length}`);
    try {
      const documents = await fetchLinkDocuments(link);
      for (const document of documents) splitDocument(document);
      outcome.documents.push(...documents);
    } catch (error) {
      outcome.errors.push(`${link}: ${failureText(error, 'не удалось загрузить')}`);
    }
  }
  return outcome;
}

/** The selection with the new documents added, each replacing a selected one of the same source. */
export function mergeSelection(selection: readonly SourceDocument[], added: readonly SourceDocument[]): SourceDocument[] {
  const merged = new Map(selection.map((document) => [document.source, document]));
  for (const document of added) {
    merged.delete(document.source);
    merged.set(document.source, document);
  }
  return [...merged.values()];
}

/** The start of a document as the review shows it. */
export function previewOf(document: SourceDocument): string {
  const chars = Array.from(document.text);
  return chars.length > PREVIEW_LIMIT ? chars.slice(0, PREVIEW_LIMIT).join('') + '…' : document.text;
}

/** A package chosen as a ".json" file. */
export async function readPackageFile(file: File): Promise<KnowledgePackage> {
  if (file.size > PACKAGE_FILE_LIMIT_BYTES) throw new Error(PACKAGE_MESSAGES.tooLarge);
  let text: string;
  try {
    text = await file.text();
  } catch {
    throw new Error(IMPORT_MESSAGES.unreadableFile);
  }
  return validateKnowledgePackage(text);
}

/** The package as the text field shows it for editing. */
export const packageAsText = (brain: KnowledgePackage) => JSON.stringify(brain, null, 2);
