// The first-run guide's state and everything it does: the step it shows and stores, the scenario
// chosen and saved on the way, the permissions polled while it lives, the hotkey and the inline
// suggestions it watches, the autostart choice and the finish. The views only render `state` and
// forward the user's actions; this module holds no DOM.
import { listen, type Unlisten } from '../../../bridge';
import { invokeCommand, type HotkeyCheck, type InlineRuntimeStatus, type Permissions } from '../../../commands';
import { currentHotkeyLabel, loadHotkey, loadHotkeyConflict } from '../../../hotkeys';
import { loadProfile, type Role } from '../../../personal/profile';
import {
  SCENARIO_KINDS, activeScenario, loadScenarios, newScenario, saveScenario, uniqueScenarioName, scenarioKind,
  type ScenarioKindId, type WritingScenario,
} from '../../../personal/scenarios';
import { trackEvent } from '../../../service/analytics';
import {
  FLOW, PERMISSION_POLL_MS, TEXTS, accessGranted, autostartChoice, inlineMode, offeredKinds, readyToFinish, resumeStep,
  storeStep, usableScenario, type AutostartStatus, type InlineMode, type StepId,
} from './state';
import { realTimers, type Timers } from './timers';

export interface OnboardingState {
  step: StepId;
  /** The scenario being chosen; null until a kind is picked on a first run. */
  scenario: WritingScenario | null;
  /** The scenario "Сразу попробовать" tries without saving anything. */
  skip: WritingScenario | null;
  message: string;
  /** null: not known yet or the last check failed. */
  permissions: Permissions | null;
  permFailed: boolean;
  hotkeyLabel: string;
  hotkeyFree: boolean;
  inline: InlineRuntimeStatus | null;
  autostart: AutostartStatus;
  /** The box "Запускать … при входе в систему" on the last step. */
  autostartChecked: boolean;
  saving: boolean;
  /** The offered kinds without a stored scenario, as the last step offers to add them. */
  missingKinds: ScenarioKindId[];
}

function missingKinds(): ScenarioKindId[] {
  const stored = loadScenarios();
  return offeredKinds(SCENARIO_KINDS).filter((kind) => !stored.some((s) => s.kind === kind));
}

/** Whether the guide may finish, and why not. */
export function readiness(state: OnboardingState): { inline: InlineMode; granted: boolean; ready: boolean } {
  const observed = { permissions: state.permissions, hotkeyFree: state.hotkeyFree, inline: inlineMode(state.inline) };
  return { inline: observed.inline, granted: accessGranted(observed), ready: readyToFinish(observed) };
}

export class OnboardingController {
  state: OnboardingState;
  private readonly subscribers = new Set<() => void>();
  private readonly timers: Timers;
  private readonly startedAt: number;
  /** What the training chat and the manner use while no kind is chosen. */
  readonly fallback: WritingScenario = newScenario('colleagues');
  private poll: unknown = null;
  private unlisten: Unlisten[] = [];
  private live = false;

  constructor(accessOnly: boolean, timers: Timers = realTimers) {
    this.timers = timers;
    this.startedAt = timers.now();
    const step = accessOnly ? 'access' : resumeStep();
    this.state = {
      step, scenario: activeScenario(), skip: null, message: '', permissions: null, permFailed: false,
      hotkeyLabel: currentHotkeyLabel(), hotkeyFree: true, inline: null, autostart: 'unavailable',
      autostartChecked: true, saving: false, missingKinds: step === 'done' ? missingKinds() : [],
    };
  }

  subscribe = (callback: () => void): (() => void) => {
    this.subscribers.add(callback);
    return () => this.subscribers.delete(callback);
  };

  getState = (): OnboardingState => this.state;

  private set(patch: Partial<OnboardingState>): void {
    this.state = { ...this.state, ...patch };
    for (const callback of [...this.subscribers]) callback();
  }

  // ── life of the guide ─────────────────────────────────────────────────────────────────────

  /** Starts watching the permissions, the hotkey, the inline suggestions and autostart. */
  start(): void {
    this.live = true;
    const tick = () => {
      void this.pollPermissions();
      this.poll = this.timers.setTimeout(tick, PERMISSION_POLL_MS);
    };
    tick();
    void loadHotkey().then((info) => this.live && info && this.set({ hotkeyLabel: info.label }));
    const takeCheck = (check: HotkeyCheck | null) => {
      if (this.live && check) this.set({ hotkeyFree: check.free !== false });
    };
    void loadHotkeyConflict().then(takeCheck);
    this.unlisten.push(listen<HotkeyCheck>('hotkey-conflict', takeCheck));
    invokeCommand('inline_status').then((s) => this.live && this.set({ inline: s }), () => undefined);
    this.unlisten.push(listen<InlineRuntimeStatus>('inline-settings-changed', (s) => this.set({ inline: s })));
    invokeCommand('autostart_status').then((s) => this.live && this.set({ autostart: s }), () => undefined);
    this.arrived(this.state.step);
  }

  stop(): void {
    this.live = false;
    this.timers.clearTimeout(this.poll);
    this.poll = null;
    for (const off of this.unlisten.splice(0)) off();
  }

  private async pollPermissions(): Promise<void> {
    try {
      const permissions = await invokeCommand('permissions');
      if (this.live) this.set({ permissions, permFailed: false });
    } catch {
      if (this.live) this.set({ permissions: null, permFailed: true });
    }
  }

  // ── what the state means ──────────────────────────────────────────────────────────────────

  /** The scenario the training chat runs. */
  trainingScenario(state: OnboardingState): WritingScenario {
    return state.skip ?? state.scenario ?? this.fallback;
  }

  /** The training chat's role: the profile's when the roles know it, else the first. */
  trainingRole(roles: readonly Role[]): string {
    const profileRole = loadProfile().role;
    return roles.some((r) => r.id === profileRole) ? profileRole : (roles[0]?.id ?? profileRole);
  }

  // ── steps ─────────────────────────────────────────────────────────────────────────────────

  go = (next: StepId): void => {
    const changed = next !== this.state.step;
    this.set({
      message: '', step: next,
      ...(changed && next === 'done' ? { autostartChecked: true, saving: false, missingKinds: missingKinds() } : {}),
    });
    if (changed) this.arrived(next);
  };

  /** Every step reached is stored, so that the guide resumes there, and counted. */
  private arrived(step: StepId): void {
    storeStep(step);
    trackEvent('onboarding_step', { step, flow: FLOW });
  }

  /** A step picked on the progress bar; a usable choice on the first step is saved on the way. */
  pickStep = (target: StepId): void => {
    if (target === this.state.step) return;
    if (this.state.step === 'goal' && usableScenario(this.state.scenario)) this.saveChoice(target);
    else this.go(target);
  };

  /** Saves the scenario and goes on to `target`. `keepTyped`: the field being typed in keeps its
   *  text as typed (the store trims what it keeps). */
  private saveChoice(target: StepId, chosen: WritingScenario | null = this.state.scenario, keepTyped = false): boolean {
    try {
      if (!chosen) throw new Error('no scenario');
      const saved = saveScenario(chosen, true);
      this.set({ scenario: keepTyped ? chosen : saved, skip: null });
      if (target !== this.state.step) this.go(target);
      return true;
    } catch {
      this.set({ message: TEXTS.saveFailed });
      return false;
    }
  }

  // ── the first step ────────────────────────────────────────────────────────────────────────

  chooseKind = (kind: ScenarioKindId): void => {
    if (this.state.scenario?.kind === kind) return;
    this.set({ scenario: loadScenarios().find((s) => s.kind === kind) ?? newScenario(kind) });
    trackEvent('onboarding_goal', { kind, flow: FLOW });
  };

  rename = (name: string): void => {
    const scenario = this.state.scenario;
    if (scenario) this.set({ scenario: { ...scenario, name } });
  };

  goalNext = (): void => {
    this.saveChoice('voice');
  };

  /** "Сразу попробовать": the training chat in the chosen scenario, or the fallback, saving nothing. */
  tryNow = (): void => {
    trackEvent('onboarding_skip', { step: 'goal' });
    this.set({ skip: usableScenario(this.state.scenario) ? this.state.scenario : this.fallback });
    this.go('try');
  };

  // ── the manner ────────────────────────────────────────────────────────────────────────────

  /** A changed voice or wishes, saved at once. */
  changeVoice = (changed: WritingScenario, voiceChanged: boolean): void => {
    this.set({ scenario: changed });
    if (voiceChanged) trackEvent('onboarding_voice', { kind: changed.kind, voice: changed.voice });
    this.saveChoice('voice', changed, true);
  };

  voiceNext = (): void => {
    const current = this.state.scenario ?? this.fallback;
    trackEvent('onboarding_voice', { kind: current.kind, voice: current.voice });
    this.saveChoice('try', current);
  };

  // ── the training chat and the access step ─────────────────────────────────────────────────

  tryBack = (): void => this.go(this.state.skip ? 'goal' : 'voice');

  recheck = async (): Promise<void> => {
    try {
      const p = await invokeCommand('permissions');
      this.set({ permissions: p, permFailed: !p.accessibility || !p.screen });
    } catch {
      this.set({ message: TEXTS.recheckFailed });
    }
  };

  // ── the last step ─────────────────────────────────────────────────────────────────────────

  hotkeyChanged = (label: string): void => this.set({ hotkeyLabel: label, hotkeyFree: true });

  setAutostartChecked = (checked: boolean): void => this.set({ autostartChecked: checked });

  /** Adds a scenario of another kind under a name not taken yet; a failed save leaves the button. */
  addKind = (kind: ScenarioKindId): void => {
    try {
      saveScenario({ ...newScenario(kind), name: uniqueScenarioName(scenarioKind(kind)!.name) }, false);
    } catch {
      // nothing stored: the button stays
    }
    this.set({ missingKinds: missingKinds() });
  };

  /** Hands the autostart choice to `onFinish`; without access it goes back to the access step. */
  finish = async (onFinish: (autostart: boolean | null) => Promise<void>): Promise<void> => {
    this.set({ saving: true });
    if (!readiness(this.state).granted) {
      this.go('access');
      return;
    }
    this.set({ message: '' });
    try {
      await onFinish(autostartChoice(this.state.autostart, this.state.autostartChecked));
    } catch {
      this.set({ message: TEXTS.finishFailed, saving: false });
      return;
    }
    const permissions = this.state.permissions;
    trackEvent('onboarding_completed', {
      flow: FLOW,
      access: permissions?.accessibility === true,
      screen: permissions?.screen === true,
      ms: this.timers.now() - this.startedAt,
    });
  };
}
