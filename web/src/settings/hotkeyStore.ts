// The state of the summon hotkey chooser and its native calls: the current hotkey and its choices,
// the choices other programs hold, a conflict with its way out, a recording of an own shortcut,
// and setting a new hotkey after checking it is free.

import { listen } from '../bridge';
import type { HotkeyCheck, HotkeyInfo } from '../commands';
import { checkHotkey, loadHotkey, loadHotkeyConflict, loadSystemHotkeyConflicts, saveHotkey } from '../hotkeys';
import { track } from '../service/analytics';
import { SET_FAILED_TEXT, conflictEvent, isRecordedId, readRecordedKey, withCheck, type RecordedKey } from './hotkeyChooser';
import { Store } from './store';

export interface HotkeyState {
  info: HotkeyInfo | null;
  /** The choices another program or the system holds, by id, with who holds them. */
  taken: Map<string, string>;
  conflict: HotkeyCheck | null;
  /** The choice being checked and set. */
  checking: string | null;
  recording: boolean;
  error: string;
}

export class HotkeyStore extends Store<HotkeyState> {
  /** Told the new label after a hotkey was set. */
  onChanged: ((label: string) => void) | undefined;

  constructor() {
    super({ info: null, taken: new Map(), conflict: null, checking: null, recording: false, error: '' });
  }

  protected started(): void {
    const current = this.current();
    void loadHotkey().then((info) => current() && info && this.set({ info }));
    void loadSystemHotkeyConflicts().then((map) => current() && this.set({ taken: new Map([...map, ...this.state.taken]) }));
    void loadHotkeyConflict().then((check) => current() && check && this.seeConflict(check));
    this.onStop(listen<HotkeyCheck>('hotkey-conflict', (check) => this.seeConflict(check)));
  }

  private seeCheck(check: HotkeyCheck | null): void {
    this.set({ taken: withCheck(this.state.taken, check) });
  }

  private seeConflict(check: HotkeyCheck | null): void {
    this.seeCheck(check);
    if (check && check.free === false) this.set({ conflict: check });
  }

  /** Checks the choice and sets it when it is free; the current one again only to clear its conflict. */
  async choose(id: string): Promise<void> {
    const { info, conflict } = this.state;
    if (info && id === info.id && conflict?.id !== id) return;
    this.set({ checking: id });
    let check: HotkeyCheck | null = null;
    try {
      check = await checkHotkey(id);
    } catch {
      check = null;
    }
    this.seeCheck(check);
    if (check && check.free === false) {
      track('hotkey_conflict', conflictEvent(check));
      this.set({ conflict: check, checking: null });
      return;
    }
    try {
      const label = await saveHotkey(id);
      track('hotkey_changed', { hotkey: isRecordedId(id) ? 'custom' : id });
      const now = this.state.info;
      this.set({ info: now ? { ...now, id, label } : { id, label, options: [] }, error: '', conflict: null });
      this.onChanged?.(label);
    } catch {
      this.set({ error: SET_FAILED_TEXT });
    } finally {
      this.set({ checking: null });
    }
  }

  toggleRecording(): void {
    this.set({ error: '', recording: !this.state.recording });
  }

  stopRecording(): void {
    if (this.state.recording) this.set({ recording: false });
  }

  /** A key press while recording: ends it with a choice, a cancel or an error to press again. */
  recordKey(press: RecordedKey): void {
    const step = readRecordedKey(press);
    if (step.kind === 'ignore') return;
    if (step.kind === 'cancel') {
      this.set({ recording: false, error: '' });
    } else if (step.kind === 'error') {
      this.set({ error: step.text });
    } else {
      this.set({ recording: false, error: '' });
      void this.choose(step.id);
    }
  }
}
