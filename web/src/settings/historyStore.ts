// The state of the history page: the stored answers and the search over them, the recording
// switch, copying an answer with a short note on the button, and clearing after a second press.

import { onFocusChanged } from '../bridge';
import { clearHistory, deleteHistoryEntry, historyOn, loadHistory, setHistoryOn, type HistoryEntry } from '../personal/history';
import { matchesQuery, withDayHeadings } from './historyView';
import { Store, realTimers, systemClipboard, type Clipboard, type Timers } from './store';

export const COPIED_MS = 1_200;
export const NOT_COPIED_MS = 4_000;

export interface HistoryState {
  entries: HistoryEntry[];
  recording: boolean;
  query: string;
  /** The copy button that shows how its last press went, by entry and answer. */
  copy: { key: string; ok: boolean } | null;
  /** "Очистить историю" was pressed once and asks to be pressed again. */
  confirmClear: boolean;
}

export interface HistoryServices {
  clipboard: Clipboard;
  timers: Timers;
  now(): number;
}

const defaultServices: HistoryServices = {
  clipboard: systemClipboard,
  timers: realTimers,
  now: () => Date.now(),
};

export class HistoryStore extends Store<HistoryState> {
  private readonly services: HistoryServices;
  private copyTimer: unknown = null;

  constructor(services: Partial<HistoryServices> = {}) {
    super({ entries: loadHistory(), recording: historyOn(), query: '', copy: null, confirmClear: false });
    this.services = { ...defaultServices, ...services };
  }

  protected started(): void {
    const reload = () => this.reload();
    window.addEventListener('storage', reload);
    this.onStop(() => window.removeEventListener('storage', reload));
    this.onStop(onFocusChanged((focused) => focused && this.reload()));
    this.onStop(() => {
      if (this.copyTimer !== null) this.services.timers.clear(this.copyTimer);
      this.copyTimer = null;
    });
  }

  private reload(): void {
    this.set({ entries: loadHistory(), recording: historyOn() });
  }

  /** The entries the search finds, each with the day heading it starts, if any. */
  rows(): Array<{ entry: HistoryEntry; heading: string | null }> {
    return withDayHeadings(this.shown(), this.services.now());
  }

  shown(): HistoryEntry[] {
    return this.state.entries.filter((entry) => matchesQuery(entry, this.state.query));
  }

  setQuery(query: string): void {
    this.set({ query });
  }

  async copyText(key: string, text: string): Promise<void> {
    const current = this.current();
    let ok = true;
    try {
      await this.services.clipboard.writeText(text);
    } catch {
      ok = false;
    }
    if (!current()) return;
    const { timers } = this.services;
    this.set({ copy: { key, ok } });
    if (this.copyTimer !== null) timers.clear(this.copyTimer);
    this.copyTimer = timers.set(() => {
      this.copyTimer = null;
      if (this.state.copy?.key === key) this.set({ copy: null });
    }, ok ? COPIED_MS : NOT_COPIED_MS);
  }

  remove(id: string): void {
    deleteHistoryEntry(id);
    this.reload();
  }

  setRecording(on: boolean): void {
    setHistoryOn(on);
    this.set({ recording: on });
  }

  /** The first press asks again; the second clears. */
  clear(): void {
    if (!this.state.confirmClear) {
      this.set({ confirmClear: true });
      return;
    }
    clearHistory();
    this.set({ confirmClear: false });
    this.reload();
  }
}
