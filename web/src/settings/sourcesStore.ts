// The state of the settings tab "Источники": what each group shows from storage (read again when
// this or another window changes it), the import of a Telegram chat export, and the import of
// facts another assistant wrote about the user.

import {
  TELEGRAM_MESSAGES, applyTelegramImport, loadTelegramImport, parseTelegramExport, removeTelegramImport, type ImportedMessage,
  type TelegramImport,
} from '../knowledge/telegram';
import { loadDictionary } from '../personal/dictionary';
import {
  MEMORY_IMPORT_PROMPT, MEMORY_IMPORT_TEXTS, addImportedFacts, importFailureText, importMemory, loadFacts, memoryOn, setMemoryOn,
  type MemoryFact,
} from '../personal/memory';
import { buildVoice } from '../personal/style';
import { KEYS, PAGE_EVENTS } from '../service/storage';
import { Store, realTimers, systemClipboard, type Clipboard, type Timers } from './store';

/** What a group shows again after: page events, and storage keys another window changed (null: cleared). */
export interface StoreWatch {
  events: readonly string[];
  changed: (key: string | null) => boolean;
}

export const TELEGRAM_WATCH: StoreWatch = {
  events: [PAGE_EVENTS.personalizationChanged],
  changed: (key) => key === null || key === KEYS.telegramImport,
};
export const MEMORY_WATCH: StoreWatch = {
  events: [PAGE_EVENTS.memoryChanged],
  changed: (key) => key === null || key.startsWith('memory_'),
};
export const DICTIONARY_WATCH: StoreWatch = {
  events: [PAGE_EVENTS.dictionaryChanged],
  changed: (key) => key === null || key === KEYS.dictionary,
};

function watchStored(watch: StoreWatch, reread: () => void): () => void {
  const onStorage = (event: StorageEvent) => watch.changed(event.key) && reread();
  window.addEventListener('storage', onStorage);
  for (const name of watch.events) window.addEventListener(name, reread);
  return () => {
    window.removeEventListener('storage', onStorage);
    for (const name of watch.events) window.removeEventListener(name, reread);
  };
}

/** Stored data a view shows, read again whenever its watch fires. */
export class StoredStore<T extends object> extends Store<T> {
  constructor(private readonly watch: StoreWatch, private readonly read: () => T) {
    super(read());
  }

  protected started(): void {
    this.onStop(watchStored(this.watch, () => this.reread()));
    this.reread();
  }

  protected reread(): void {
    this.set(this.read());
  }
}

export class MemoryStore extends StoredStore<{ facts: MemoryFact[]; on: boolean }> {
  constructor() {
    super(MEMORY_WATCH, () => ({ facts: loadFacts(), on: memoryOn() }));
  }

  /** The switch tells no page event, so the store reads it back itself. */
  setOn(on: boolean): void {
    setMemoryOn(on);
    this.reread();
  }
}

export const dictionaryStore = () => new StoredStore(DICTIONARY_WATCH, () => ({ entries: loadDictionary() }));

export interface TelegramState {
  stored: TelegramImport | null;
  reading: boolean;
  /** The name of the export being read or waiting for the author. */
  fileName: string;
  error: string;
  /** The messages of a read export, waiting for the user to say which author they are. */
  parsed: ImportedMessage[] | null;
  author: string;
}

const messageOf = (e: unknown, fallback: string) => (e instanceof Error && e.message ? e.message : fallback);

export class TelegramStore extends Store<TelegramState> {
  constructor() {
    super({ stored: loadTelegramImport(), reading: false, fileName: '', error: '', parsed: null, author: '' });
  }

  protected started(): void {
    const reread = () => this.set({ stored: loadTelegramImport() });
    this.onStop(watchStored(TELEGRAM_WATCH, reread));
    reread();
  }

  remove(): void {
    removeTelegramImport();
    this.set({ stored: loadTelegramImport() });
  }

  /** Reads an export (chosen or dropped) and waits for the author. */
  take(name: string, read: Promise<string>): void {
    this.set({ fileName: name, reading: true, error: '', parsed: null });
    const current = this.current();
    read
      .then((text) => current() && this.set({ parsed: parseTelegramExport(text), author: '' }))
      .catch((e: unknown) => current() && this.set({ error: messageOf(e, TELEGRAM_MESSAGES.unreadable) }))
      .finally(() => current() && this.set({ reading: false }));
  }

  setAuthor(author: string): void {
    this.set({ author });
  }

  cancel(): void {
    this.set({ parsed: null });
  }

  apply(): void {
    const { parsed, author } = this.state;
    if (!parsed) return;
    try {
      applyTelegramImport(parsed, author, buildVoice);
      this.set({ parsed: null, fileName: '' });
    } catch (e) {
      this.set({ error: messageOf(e, TELEGRAM_MESSAGES.storeFailed) });
    }
  }
}

export const COPIED_NOTE_MS = 2_000;

export interface MemoryImportState {
  copied: boolean;
  text: string;
  running: boolean;
  error: string;
  /** The facts found in the pasted answer, each ticked to be kept and editable, or null before. */
  candidates: Array<{ text: string; ticked: boolean }> | null;
}

/** Facts with at least this many characters are worth keeping. */
const FACT_MIN = 4;

export function usableCandidates(state: MemoryImportState): Array<{ text: string; ticked: boolean }> {
  return (state.candidates ?? []).filter((c) => c.ticked && c.text.trim().length >= FACT_MIN);
}

export class MemoryImportStore extends Store<MemoryImportState> {
  private copiedTimer: unknown = null;

  constructor(private readonly services: { clipboard: Clipboard; timers: Timers } = { clipboard: systemClipboard, timers: realTimers }) {
    super({ copied: false, text: '', running: false, error: '', candidates: null });
  }

  protected started(): void {
    this.onStop(() => {
      if (this.copiedTimer !== null) this.services.timers.clear(this.copiedTimer);
      this.copiedTimer = null;
    });
  }

  /** Copies the request for the other assistant; the button says so for a moment. */
  copyPrompt(): void {
    const current = this.current();
    this.services.clipboard.writeText(MEMORY_IMPORT_PROMPT).then(
      () => {
        if (!current()) return;
        this.set({ copied: true });
        this.copiedTimer = this.services.timers.set(() => this.set({ copied: false }), COPIED_NOTE_MS);
      },
      () => undefined,
    );
  }

  setText(text: string): void {
    this.set({ text });
  }

  parse(): void {
    this.set({ running: true, error: '' });
    const current = this.current();
    importMemory(this.state.text, loadFacts().map((f) => f.text))
      .then((found) => {
        if (!current()) return;
        if (found.length === 0) this.set({ error: MEMORY_IMPORT_TEXTS.nothingFound });
        else this.set({ candidates: found.map((text) => ({ text, ticked: true })) });
      })
      .catch((e: unknown) => current() && this.set({ error: importFailureText(e) }))
      .finally(() => current() && this.set({ running: false }));
  }

  changeCandidate(index: number, patch: Partial<{ text: string; ticked: boolean }>): void {
    const candidates = this.state.candidates;
    if (candidates) this.set({ candidates: candidates.map((c, i) => (i === index ? { ...c, ...patch } : c)) });
  }

  back(): void {
    this.set({ candidates: null });
  }

  /** Stores the ticked facts; false when none is usable. */
  keep(): boolean {
    const usable = usableCandidates(this.state);
    if (usable.length === 0) return false;
    addImportedFacts(usable.map((c) => c.text.trim()), this.state.candidates?.length ?? 0);
    return true;
  }
}
