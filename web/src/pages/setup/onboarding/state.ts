// The onboarding's rules without a DOM: its steps, where it resumes, when it may finish and what
// the finish passes on.
import type { InlineRuntimeStatus, Permissions } from '../../../commands';
import type { ScenarioKindId, WritingScenario } from '../../../personal/scenarios';
import { KEYS, readText, writeText } from '../../../service/storage';

export type StepId = 'goal' | 'voice' | 'try' | 'access' | 'done';

export const STEPS: ReadonlyArray<{ id: StepId; title: string }> = [
  { id: 'goal', title: 'Ситуация' },
  { id: 'voice', title: 'Стиль' },
  { id: 'try', title: 'Попробовать' },
  { id: 'access', title: 'Подключить' },
  { id: 'done', title: 'Начать' },
];

export const FLOW = 'scenarios_v1';
export const PERMISSION_POLL_MS = 1_500;
export const CUSTOM_DEFAULT_NAME = 'Свой сценарий';

export const TEXTS = {
  saveFailed: 'Не удалось сохранить выбор. Попробуйте ещё раз.',
  finishFailed: 'Не удалось завершить настройку. Попробуйте ещё раз.',
  checkFailed: 'Не удалось проверить доступ. Перезапустите Vuvodidizo и повторите проверку.',
  recheckFailed: 'Не удалось проверить доступ. Перезапустите Vuvodidizo и попробуйте ещё раз.',
} as const;

export function isStep(value: unknown): value is StepId {
  return STEPS.some((s) => s.id === value);
}

/** The stored step when it is one, else the first. */
export function resumeStep(): StepId {
  const stored = readText(KEYS.onboardingStep);
  return isStep(stored) ? stored : 'goal';
}

export function storeStep(step: StepId): void {
  writeText(KEYS.onboardingStep, step);
}

export function stepNumber(step: StepId): number {
  return STEPS.findIndex((s) => s.id === step) + 1;
}

export type InlineMode = 'pending' | 'unavailable' | 'on' | 'off';

export function inlineMode(status: InlineRuntimeStatus | null): InlineMode {
  if (!status || !status.started) return 'pending';
  if (!status.available) return 'unavailable';
  return status.enabled ? 'on' : 'off';
}

export type AutostartStatus = 'enabled' | 'disabled' | 'unavailable';

export interface Observed {
  /** null: not known yet or the last check failed. */
  permissions: Permissions | null;
  hotkeyFree: boolean;
  inline: InlineMode;
}

export function accessGranted(observed: Observed): boolean {
  return observed.permissions?.accessibility === true;
}

/** Accessibility, and a way to summon: a free hotkey, or the inline suggestions with the screen. */
export function readyToFinish(observed: Observed): boolean {
  if (!accessGranted(observed)) return false;
  return observed.hotkeyFree || (observed.inline === 'on' && observed.permissions?.screen === true);
}

export function finishLabel(saving: boolean, ready: boolean): string {
  if (saving) return 'Сохраняем…';
  return ready ? 'Перейти к своим чатам' : 'Выберите сочетание';
}

/** The autostart choice the finish passes on: only a change from the current state, and only when known. */
export function autostartChoice(status: AutostartStatus, checked: boolean): boolean | null {
  if (status === 'unavailable') return null;
  return checked === (status === 'enabled') ? null : checked;
}

/** A scenario the guide may save: a name, and not the custom kind still under its default name. */
export function usableScenario(scenario: WritingScenario | null): scenario is WritingScenario {
  if (!scenario || scenario.name.trim() === '') return false;
  return !(scenario.kind === 'custom' && scenario.name === CUSTOM_DEFAULT_NAME);
}

/** The kinds offered as choice buttons, before the separate custom one. */
export function offeredKinds(kinds: ReadonlyArray<{ id: ScenarioKindId }>): ScenarioKindId[] {
  return kinds.map((k) => k.id).filter((id) => id !== 'custom' && id !== 'clients');
}
