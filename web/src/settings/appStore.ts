// The state of the settings tab "Приложение" and its native calls: where the icon lives, starting
// at sign-in, the statistics and cloud recognition switches, how many answers the history holds,
// checking for updates, and the developers' pinned conversation and service address.

import { onFocusChanged } from '../bridge';
import { invokeCommand, type ChatSession } from '../commands';
import { loadHistory } from '../personal/history';
import { cloudOcrOn, setCloudOcr } from '../personal/profile';
import { analyticsOn, setAnalyticsOn, track } from '../service/analytics';
import { pinnedSession, type PinnedSession } from '../service/chat-notes';
import { KEYS, removeKey, writeJson } from '../service/storage';
import { applyApiAddress, checkApiAddress, storedApiAddress } from './apiAddress';
import { Store } from './store';

export const PLACEMENT_FAILED = 'Не удалось изменить размещение. Попробуйте ещё раз.';
export const AUTOSTART_FAILED = 'Не удалось изменить запуск при входе. Попробуйте ещё раз.';

export type Placement = 'menu' | 'dock';
export type AutostartStatus = 'enabled' | 'disabled' | 'unavailable';

export interface AppState {
  placement: Placement;
  placementBusy: boolean;
  placementError: string;
  /** Null until known; the row is hidden then and when the desktop has no autostart. */
  autostart: AutostartStatus | null;
  autostartError: string;
  analytics: boolean;
  cloudOcr: boolean;
  historyCount: number;
  pinned: PinnedSession | null;
  /** The conversations to pin, or where reading them stands. */
  sessions: 'closed' | 'loading' | 'failed' | ChatSession[];
  /** The stored service address (blank: the built-in one) and the field that edits it. */
  server: string;
  serverField: string;
  serverStatus: { text: string; error: boolean } | null;
}

export class AppStore extends Store<AppState> {
  constructor() {
    const server = storedApiAddress();
    super({
      placement: 'menu', placementBusy: false, placementError: '', autostart: null, autostartError: '',
      analytics: analyticsOn(), cloudOcr: cloudOcrOn(), historyCount: loadHistory().length, pinned: pinnedSession(),
      sessions: 'closed', server, serverField: server, serverStatus: null,
    });
  }

  protected started(): void {
    const current = this.current();
    invokeCommand('get_placement').then((placement) => current() && this.set({ placement }), () => undefined);
    const readAutostart = () => invokeCommand('autostart_status').then((autostart) => current() && this.set({ autostart }), () => undefined);
    void readAutostart();
    const recount = () => this.set({ historyCount: loadHistory().length });
    this.onStop(onFocusChanged((focused) => {
      if (!focused) return;
      void readAutostart();
      recount();
    }));
    const onStorage = (event: StorageEvent) => {
      recount();
      if (event.key === null || event.key === KEYS.analyticsOff) this.set({ analytics: analyticsOn() });
      if (event.key === null || event.key === KEYS.cloudOcr) this.set({ cloudOcr: cloudOcrOn() });
    };
    window.addEventListener('storage', onStorage);
    this.onStop(() => window.removeEventListener('storage', onStorage));
  }

  setPlacement(placement: Placement): void {
    this.set({ placementBusy: true, placementError: '' });
    const current = this.current();
    invokeCommand('set_placement', { placement })
      .then(
        () => current() && this.set({ placement }),
        () => current() && this.set({ placementError: PLACEMENT_FAILED }),
      )
      .finally(() => current() && this.set({ placementBusy: false }));
  }

  setAutostart(enabled: boolean): void {
    this.set({ autostartError: '' });
    const current = this.current();
    invokeCommand('set_autostart', { enabled }).then(
      (autostart) => current() && this.set({ autostart }),
      () => current() && this.set({ autostartError: AUTOSTART_FAILED }),
    );
  }

  setAnalytics(on: boolean): void {
    setAnalyticsOn(on);
    this.set({ analytics: on });
  }

  setCloudOcr(on: boolean): void {
    this.set({ cloudOcr: on });
    void setCloudOcr(on);
    track('cloud_ocr_toggled', { on });
  }

  checkUpdates(): void {
    void invokeCommand('check_updates').catch(() => undefined);
  }

  loadSessions(): void {
    this.set({ sessions: 'loading' });
    const current = this.current();
    invokeCommand('chat_sessions').then(
      (sessions) => current() && this.set({ sessions }),
      () => current() && this.set({ sessions: 'failed' }),
    );
  }

  pin(session: ChatSession): void {
    const pinned = { id: session.id, source: session.source, title: session.title };
    writeJson(KEYS.pinnedSession, pinned);
    this.set({ pinned, sessions: 'closed' });
  }

  unpin(): void {
    removeKey(KEYS.pinnedSession);
    this.set({ pinned: null });
  }

  setServerField(serverField: string): void {
    this.set({ serverField });
  }

  /** Stores an address already checked; blank goes back to the built-in one. */
  applyServer(value: string): void {
    const text = applyApiAddress(value);
    this.set({ server: value, serverField: value, serverStatus: { text, error: false } });
  }

  submitServer(): void {
    const checked = checkApiAddress(this.state.serverField);
    if (!checked.ok) this.set({ serverStatus: { text: checked.error, error: true } });
    else this.applyServer(checked.value);
  }
}
