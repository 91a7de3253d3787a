// The 64 native commands the pages may call, with their named arguments and answers, and a typed
// wrapper over the bridge's `invoke`. Optional arguments may be left out or sent as null; a call
// rejects with the native side's error text.

import { invoke } from './bridge';

export interface Permissions { accessibility: boolean; screen: boolean }
export interface AutostartState { supported: boolean; enabled: boolean }
export interface ChatSession { id: string; source: 'Codex' | 'Claude Code'; title: string; updated: number }
export interface CaptureRecord {
  context: string;
  tone: string;
  app: string;
  host_app: string;
  mode: string;
  messages: Array<{ role: string; text: string }>;
  draft: string;
  capture_ms: number;
  screenshot?: string;
}
export type HotkeyOption = [id: string, label: string];
export interface HotkeyCheck {
  id: string;
  label: string;
  free: boolean | null;
  by: string | null;
  suggestion: HotkeyOption | null;
}
export interface HotkeyInfo { id: string; label: string; options: HotkeyOption[] }
export interface ScenarioMenuItem { id: string; name: string }
export interface ExcludedApp { bundle: string; name: string }
export interface InlineRuntimeStatus { enabled: boolean; debug: boolean; available: boolean; started: boolean }
export interface InlineNotice {
  kind: string;
  title: string;
  detail: string;
  app: string;
  bundle: string;
  excluded: boolean;
  retry: boolean;
}
export type UpdatePhase = 'idle' | 'checking' | 'downloading' | 'installing' | 'ready' | 'up_to_date' | 'error';
export interface UpdateSnapshot {
  updates_enabled: boolean;
  phase: UpdatePhase;
  current_version: string;
  pending_version: string | null;
  target_version: string | null;
  last_checked: number | null;
  downloaded: number;
  total: number | null;
  error_code: string | null;
  error_message: string | null;
}
export interface UpdateMetric { id: string; name: string; ts: number; props: Record<string, unknown> }
export type PasteOutcome = 'pasted' | 'paste_unverified' | 'copied_manual';

type None = Record<string, never>;
type Opt<T> = T | null | undefined;

/** Each command's arguments and answer. */
export interface Commands {
  permissions: { args: None; answer: Permissions };
  accessibility: { args: { prompt: boolean }; answer: true };
  request_accessibility: { args: None; answer: true };
  request_screen: { args: None; answer: true };
  open_accessibility_settings: { args: None; answer: null };
  open_login_items_settings: { args: None; answer: null };
  open_screen_settings: { args: None; answer: null };
  get_selection_hints: { args: None; answer: boolean };
  get_autostart: { args: None; answer: AutostartState };
  hide_notice: { args: None; answer: null };
  relaunch: { args: None; answer: never };

  chat_sessions: { args: None; answer: ChatSession[] };
  pinned_notes: { args: { id: string; query: string }; answer: string[] };
  chat_notes: { args: { query: string }; answer: string[] };
  read_support_brain: { args: None; answer: string | null };
  prepare_support_brain_mcp: { args: None; answer: string };

  take_summon: { args: None; answer: CaptureRecord | null };
  fit: { args: { height: number; width?: Opt<number>; above?: Opt<boolean> }; answer: null };
  paste: {
    args: { text: string; auto?: Opt<boolean>; expectedSelection?: Opt<string>; expectedDraft?: Opt<string> };
    answer: PasteOutcome;
  };
  hide_popup: { args: None; answer: null };
  use_selection_hint: { args: None; answer: null };
  dismiss_selection_hint: { args: None; answer: null };
  set_selection_hints: { args: { enabled: boolean }; answer: null };
  get_hotkey: { args: None; answer: HotkeyInfo };
  set_hotkey: { args: { id: string }; answer: string };
  check_hotkey: { args: { id: string }; answer: HotkeyCheck };
  hotkey_conflict: { args: None; answer: HotkeyCheck | null };
  system_hotkey_conflicts: { args: None; answer: Array<[id: string, occupant: string]> };
  get_default_tone: { args: None; answer: string };
  set_default_tone: { args: { tone: string }; answer: null };
  set_tone_labels: { args: { labels: Record<string, string> }; answer: null };
  set_scenario_menu: { args: { items: ScenarioMenuItem[]; active: string }; answer: null };
  get_placement: { args: None; answer: 'dock' | 'menu' };
  set_placement: { args: { placement: 'dock' | 'menu' }; answer: null };
  set_cloud_ocr: { args: { on: boolean }; answer: null };
  flash_tray_title: { args: { text: string }; answer: null };
  take_auth_token: { args: None; answer: string | null };
  open_url: { args: { url: string }; answer: null };

  inline_ready: { args: None; answer: null };
  inline_reply: {
    args: { id: string; text?: Opt<string>; error?: Opt<string>; code?: Opt<string> };
    answer: null;
  };
  inline_surface_ready: { args: None; answer: null };
  invalidate_inline: { args: None; answer: null };
  retry_inline: { args: None; answer: null };
  set_inline_enabled: { args: { enabled: boolean }; answer: null };
  inline_status: { args: None; answer: InlineRuntimeStatus };
  inline_user_status: { args: None; answer: InlineNotice | null };
  toggle_inline_debug: { args: None; answer: null };
  get_inline_key_hint: { args: None; answer: boolean };
  set_inline_key_hint: { args: { enabled: boolean }; answer: null };
  inline_excluded_apps: { args: None; answer: ExcludedApp[] };
  exclude_inline_app: { args: { bundle: string; name: string }; answer: ExcludedApp[] };
  include_inline_app: { args: { bundle: string }; answer: ExcludedApp[] };
  installed_inline_apps: { args: { bundles: string[] }; answer: string[] };

  show_setup: { args: { page?: Opt<string> }; answer: null };
  finish_onboarding: { args: { close?: Opt<boolean> }; answer: null };
  onboarding_finished: { args: None; answer: boolean };
  set_autostart: { args: { enabled: boolean }; answer: 'enabled' | 'disabled' };
  autostart_status: { args: None; answer: 'enabled' | 'disabled' | 'unavailable' };

  update_status: { args: None; answer: UpdateSnapshot };
  check_updates: { args: None; answer: null };
  defer_update: { args: None; answer: null };
  restart_update: { args: None; answer: null };
  update_metrics: { args: None; answer: UpdateMetric[] };
  acknowledge_update_metrics: { args: { ids: string[] }; answer: null };
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]['args'];
export type CommandAnswer<K extends CommandName> = Commands[K]['answer'];

type ArgsParam<K extends CommandName> = None extends CommandArgs<K>
  ? [args?: CommandArgs<K>]
  : Partial<CommandArgs<K>> extends CommandArgs<K>
    ? [args?: CommandArgs<K>]
    : [args: CommandArgs<K>];

/** Calls a native command with typed arguments; resolves with its typed answer. */
export function invokeCommand<K extends CommandName>(name: K, ...args: ArgsParam<K>): Promise<CommandAnswer<K>> {
  return invoke<CommandAnswer<K>>(name, (args[0] ?? {}) as Record<string, unknown>);
}
