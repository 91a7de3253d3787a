// The state of the settings tab "Автоподсказки и сочетание" and its native calls: the inline
// suggestions' runtime status and the user-facing notice, the switches for the suggestions, the
// "Tab" badge and the selection-hint button, and the applications where suggestions appear.

import { listen } from '../bridge';
import { invokeCommand, type ExcludedApp, type InlineNotice, type InlineRuntimeStatus } from '../commands';
import { KNOWN_BUNDLES } from './inlineApps';
import { Store } from './store';

export const SETTING_FAILED = 'Не удалось изменить настройку';
export const SELECTION_HINTS_READ_FAILED = 'Не удалось прочитать настройку всплывающей кнопки';
export const SELECTION_HINTS_SAVE_FAILED = 'Не удалось сохранить настройку всплывающей кнопки';
export const DIAGNOSTICS_FAILED = 'Не удалось открыть диагностику';

function errorText(failure: unknown, fallback: string): string {
  return typeof failure === 'string' && failure.trim() !== '' ? failure : failure instanceof Error && failure.message ? failure.message : fallback;
}

/** Follows the runtime status: the event, once seen, wins over the answer to the first read. */
function watchStatus(
  current: () => boolean,
  onStatus: (status: InlineRuntimeStatus) => void,
  onFailed: () => void,
): () => void {
  let eventSeen = false;
  const unlisten = listen<InlineRuntimeStatus>('inline-settings-changed', (next) => {
    eventSeen = true;
    onStatus(next);
  });
  invokeCommand('inline_status').then(
    (answer) => current() && !eventSeen && onStatus(answer),
    () => current() && !eventSeen && onFailed(),
  );
  return unlisten;
}

export interface InlineState {
  status: InlineRuntimeStatus | null;
  /** The first read of the status failed and no event came since. */
  failed: boolean;
  notice: InlineNotice | null;
  keyHint: boolean;
  /** The last switch of the inline group that did not take. */
  error: string;
  /** The selection-hint button's switch, null until known. */
  selectionHints: boolean | null;
  selectionSaving: boolean;
  selectionError: string;
}

export class InlineStore extends Store<InlineState> {
  constructor() {
    super({
      status: null, failed: false, notice: null, keyHint: true, error: '',
      selectionHints: null, selectionSaving: false, selectionError: '',
    });
  }

  protected started(): void {
    const current = this.current();
    this.onStop(watchStatus(current, (status) => this.set({ status, failed: false }), () => this.set({ failed: true })));

    let noticeSeen = false;
    this.onStop(listen<InlineNotice | null>('inline-status-changed', (notice) => {
      noticeSeen = true;
      this.set({ notice });
    }));
    invokeCommand('inline_user_status').then((notice) => current() && !noticeSeen && this.set({ notice }), () => undefined);

    this.onStop(listen<boolean>('inline-key-hint-changed', (on) => this.set({ keyHint: on !== false })));
    invokeCommand('get_inline_key_hint').then((on) => current() && this.set({ keyHint: on !== false }), () => undefined);

    this.onStop(listen<boolean>('selection-hints-changed', (on) => this.set({ selectionHints: on === true })));
    invokeCommand('get_selection_hints').then(
      (on) => current() && this.set({ selectionHints: this.state.selectionHints ?? on }),
      () => current() && this.set({ selectionError: SELECTION_HINTS_READ_FAILED }),
    );
  }

  retry(): void {
    void invokeCommand('retry_inline').catch(() => undefined);
  }

  setEnabled(enabled: boolean): void {
    this.set({ error: '' });
    const current = this.current();
    invokeCommand('set_inline_enabled', { enabled }).catch(() => current() && this.set({ error: SETTING_FAILED }));
  }

  /** Shows the new value at once and takes it back when the native side refuses it. */
  setKeyHint(enabled: boolean): void {
    this.set({ error: '', keyHint: enabled });
    const current = this.current();
    invokeCommand('set_inline_key_hint', { enabled }).catch(() => current() && this.set({ keyHint: !enabled, error: SETTING_FAILED }));
  }

  setSelectionHints(enabled: boolean): void {
    this.set({ selectionSaving: true, selectionError: '' });
    const current = this.current();
    invokeCommand('set_selection_hints', { enabled })
      .then(
        () => current() && this.set({ selectionHints: enabled }),
        () => current() && this.set({ selectionError: SELECTION_HINTS_SAVE_FAILED }),
      )
      .finally(() => current() && this.set({ selectionSaving: false }));
  }
}

export interface InlineAppsState {
  excluded: ExcludedApp[];
  /** The known applications found on this computer (lower case), null while looking. */
  installed: Set<string> | null;
  error: string;
  installError: string;
}

export class InlineAppsStore extends Store<InlineAppsState> {
  constructor() {
    super({ excluded: [], installed: null, error: '', installError: '' });
  }

  protected started(): void {
    const current = this.current();
    const load = () =>
      invokeCommand('inline_excluded_apps').then(
        (excluded) => current() && this.set({ excluded, error: '' }),
        (failure) => current() && this.set({ error: errorText(failure, 'Не удалось прочитать список приложений') }),
      );
    void load();
    this.onStop(listen('inline-excluded-changed', () => void load()));
    invokeCommand('installed_inline_apps', { bundles: [...KNOWN_BUNDLES] }).then(
      (names) => current() && this.set({ installed: new Set(names.map((name) => name.toLowerCase())) }),
      () => current() && this.set({ installError: 'Не удалось получить список установленных приложений', installed: new Set() }),
    );
  }

  setApp(bundle: string, name: string, on: boolean): void {
    this.set({ error: '' });
    const current = this.current();
    const call = on ? invokeCommand('include_inline_app', { bundle }) : invokeCommand('exclude_inline_app', { bundle, name });
    call.then(
      (excluded) => current() && this.set({ excluded }),
      (failure) => current() && this.set({ error: errorText(failure, 'Не удалось сохранить') }),
    );
  }
}

export interface InlineDiagnosticsState {
  status: InlineRuntimeStatus | null;
  error: string;
}

/** The developers' switch for the inline diagnostics panel. */
export class InlineDiagnosticsStore extends Store<InlineDiagnosticsState> {
  constructor() {
    super({ status: null, error: '' });
  }

  protected started(): void {
    this.onStop(watchStatus(this.current(), (status) => this.set({ status }), () => undefined));
  }

  toggle(): void {
    this.set({ error: '' });
    const current = this.current();
    invokeCommand('toggle_inline_debug').catch(() => current() && this.set({ error: DIAGNOSTICS_FAILED }));
  }
}
