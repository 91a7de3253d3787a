// Writing scenarios: whom the user writes to and in which voice. The user keeps several, one of
// them active (or none: the general profile). The active one changes the profile sent with every
// request, hides the learned traits it overrides and shapes every reply's case and final stop.
// The tray shows them through the main window's page; the settings window edits them.

import { invokeCommand } from '../commands';
import { KEYS, PAGE_EVENTS, cutText, isPlainObject, readJsonArray, readText, writeJson, writeText } from '../service/storage';
import { firePageEvent } from './events';
import { isVoiceId, type VoiceId } from './voice';

// The summon hotkey's functions, for the settings and pop-up pages that use this module.
export * from '../hotkeys';

export type ScenarioKindId = 'colleagues' | 'clients' | 'support' | 'sales' | 'projects' | 'personal' | 'custom';

export interface ScenarioKind {
  id: ScenarioKindId;
  name: string;
  description: string;
  role: string;
}

export const SCENARIO_KINDS: readonly ScenarioKind[] = [
  { id: 'colleagues', name: 'С коллегами', description: 'Задачи и договорённости', role: 'personal' },
  { id: 'clients', name: 'С клиентами', description: 'Продажи и вопросы о продукте', role: 'sales' },
  { id: 'support', name: 'Поддержка клиентов', description: 'Вопросы, инструкции и решение проблем', role: 'support' },
  { id: 'sales', name: 'Продажи', description: 'Потребности, условия и следующий шаг', role: 'sales' },
  { id: 'projects', name: 'С заказчиком', description: 'Сроки, правки и оплата', role: 'freelance' },
  { id: 'personal', name: 'С друзьями', description: 'Друзья и близкие', role: 'personal' },
  { id: 'custom', name: 'Свой сценарий', description: 'Для других переписок', role: 'personal' },
];

export interface WritingScenario {
  id: string;
  kind: ScenarioKindId;
  name: string;
  voice: VoiceId;
  instructions: string;
}

export const SCENARIO_NAME_LIMIT = 40;
export const SCENARIO_INSTRUCTIONS_LIMIT = 120;
export const GENERAL_PROFILE_NAME = 'Общий профиль';
export const SCENARIO_NAME_REQUIRED = 'Укажите название сценария';
export const SCENARIO_NAME_TAKEN =
  'Сценарий с таким названием уже есть. Назовите этот иначе, чтобы различать их в списке.';

/** The kinds the tray lists first, in this order; other kinds follow. */
const MENU_ORDER: readonly ScenarioKindId[] = ['colleagues', 'personal', 'projects', 'support', 'sales'];
const PRESET_PREFIX = 'preset:';

// Values written by older versions.
const OLD_VOICES: Record<string, VoiceId> = { brief: 'casual', warm: 'casual' };
const OLD_NAMES: Record<string, string> = { 'В личной переписке': 'С друзьями', 'С заказчиками': 'С заказчиком' };

export function scenarioKind(id: string): ScenarioKind | undefined {
  return SCENARIO_KINDS.find((kind) => kind.id === id);
}

function readScenario(value: unknown): WritingScenario | null {
  if (!isPlainObject(value)) return null;
  const { id, kind, instructions } = value;
  const voice = typeof value.voice === 'string' ? (OLD_VOICES[value.voice] ?? value.voice) : value.voice;
  const name = typeof value.name === 'string' ? (OLD_NAMES[value.name] ?? value.name) : value.name;
  // An empty id would be indistinguishable from the general profile.
  if (typeof id !== 'string' || id === '') return null;
  if (typeof name !== 'string' || name.trim() === '' || name.length > SCENARIO_NAME_LIMIT) return null;
  if (typeof kind !== 'string' || !scenarioKind(kind) || !isVoiceId(voice)) return null;
  if (typeof instructions !== 'string' || instructions.length > SCENARIO_INSTRUCTIONS_LIMIT) return null;
  return { id, kind: kind as ScenarioKindId, name, voice, instructions };
}

export function loadScenarios(): WritingScenario[] {
  const stored = readJsonArray(KEYS.writingScenarios) ?? [];
  return stored.map(readScenario).filter((s): s is WritingScenario => s !== null);
}

export function activeScenario(): WritingScenario | null {
  const id = readText(KEYS.activeWritingScenario);
  if (!id) return null;
  return loadScenarios().find((s) => s.id === id) ?? null;
}

function changed(): void {
  firePageEvent(PAGE_EVENTS.scenariosChanged);
}

/** Makes a scenario active; an empty id selects the general profile, an unknown id is ignored. */
export function setActiveScenario(id: string): void {
  if (id !== '' && !loadScenarios().some((s) => s.id === id)) return;
  writeText(KEYS.activeWritingScenario, id);
  changed();
}

/** Stores a scenario, replacing the one with its id; throws "Укажите название сценария" for an empty name. */
export function saveScenario(scenario: WritingScenario, activate = true): WritingScenario {
  const name = cutText(scenario.name.trim(), SCENARIO_NAME_LIMIT);
  if (name === '') throw new Error(SCENARIO_NAME_REQUIRED);
  const saved = { ...scenario, name, instructions: cutText((scenario.instructions ?? '').trim(), SCENARIO_INSTRUCTIONS_LIMIT) };
  const list = loadScenarios();
  const at = list.findIndex((s) => s.id === saved.id);
  if (at >= 0) list[at] = saved;
  else list.push(saved);
  writeJson(KEYS.writingScenarios, list);
  if (activate) writeText(KEYS.activeWritingScenario, saved.id);
  changed();
  return saved;
}

export function deleteScenario(id: string): void {
  writeJson(KEYS.writingScenarios, loadScenarios().filter((s) => s.id !== id));
  if (readText(KEYS.activeWritingScenario) === id) writeText(KEYS.activeWritingScenario, '');
  changed();
}

function sameName(a: string, b: string): boolean {
  return a.trim().toLowerCase() === b.trim().toLowerCase();
}

/** Whether another scenario than `editingId` already has this name (trimmed, any letter case). */
export function scenarioNameTaken(name: string, editingId: string): boolean {
  return loadScenarios().some((s) => s.id !== editingId && sameName(s.name, name));
}

/** The name when free, else the first free of "name 2", "name 3", … within the length limit. */
export function uniqueScenarioName(name: string): string {
  const taken = loadScenarios().map((s) => s.name);
  const free = (candidate: string) => !taken.some((t) => sameName(t, candidate));
  const whole = cutText(name, SCENARIO_NAME_LIMIT);
  if (free(whole)) return whole;
  for (let n = 2; ; n++) {
    const suffix = ' ' + n;
    const candidate = cutText(name, SCENARIO_NAME_LIMIT - suffix.length) + suffix;
    if (free(candidate)) return candidate;
  }
}

export function newScenario(kind: ScenarioKindId): WritingScenario {
  return { id: crypto.randomUUID(), kind, name: scenarioKind(kind)?.name ?? '', voice: 'casual', instructions: '' };
}

// The instructions already say how to address the person: "на ты", "на «вы»", "НА 'Вы'".
const ADDRESS_GIVEN = /(?<!\p{L})на\s+[«"']?(?:ты|вы)(?!\p{L})/iu;
const FORMAL_ADDRESS_KINDS: readonly string[] = ['clients', 'support', 'sales', 'projects'];

const STYLE_BY_VOICE: Record<VoiceId, [string, string]> = {
  formal: ['Формально', ': заглавные, все знаки препинания, без сленга.'],
  casual: ['Неформально', ': просто, с заглавной, без точки в конце.'],
  very_casual: ['Очень неформально', ': со строчной, без точки в конце, разговорно.'],
};

/** The style line sent in place of the profile's own while the scenario is active. */
export function scenarioStyle(scenario: WritingScenario): string {
  const address = ADDRESS_GIVEN.test(scenario.instructions)
    ? ''
    : FORMAL_ADDRESS_KINDS.includes(scenario.kind) ? ', на вы' : ', на ты';
  const [lead, rules] = STYLE_BY_VOICE[scenario.voice] ?? STYLE_BY_VOICE.casual;
  const instructions = scenario.instructions.trim();
  return cutText(lead + address + rules + (instructions ? ' ' + instructions : ''), 200);
}

export interface ScenarioProfile {
  role: string;
  about: string;
  style: string;
}

/**
 * The profile to send: unchanged without a scenario; with one, its kind's role, a line naming the
 * correspondence before "about", and the scenario's style. The scenario defaults to the active one.
 */
export function profileWithScenario<P extends ScenarioProfile>(profile: P, scenario: WritingScenario | null = activeScenario()): P {
  if (!scenario) return profile;
  const about = ['Переписка: ' + scenario.name + '.', profile.about].filter((part) => part.trim() !== '').join(' ');
  return {
    ...profile,
    role: scenarioKind(scenario.kind)?.role ?? profile.role,
    about: cutText(about, 300),
    style: scenarioStyle(scenario),
  };
}

/** The traits a scenario sets itself, so learned ones must not contradict it. */
export const SCENARIO_TRAITS = ['address', 'lowercase', 'end_period'] as const;

export function traitsForScenario<T extends object>(traits: T, scenario: WritingScenario | null | undefined): T {
  if (!scenario) return traits;
  const copy = { ...traits } as Record<string, unknown>;
  for (const key of SCENARIO_TRAITS) delete copy[key];
  return copy as T;
}

function menuRank(kind: string): number {
  const at = MENU_ORDER.indexOf(kind as ScenarioKindId);
  return at < 0 ? MENU_ORDER.length : at;
}

function inMenuOrder(list: WritingScenario[]): WritingScenario[] {
  return [...list].sort((a, b) => menuRank(a.kind) - menuRank(b.kind)); // stable within a kind
}

export interface ScenarioMenu {
  items: Array<{ id: string; name: string }>;
  active: string;
}

/** The tray's scenario section: the general profile, the scenarios, then presets of missing kinds. */
export function scenarioMenu(): ScenarioMenu {
  const list = loadScenarios();
  const items = [{ id: '', name: GENERAL_PROFILE_NAME }, ...inMenuOrder(list).map(({ id, name }) => ({ id, name }))];
  for (const kind of MENU_ORDER) {
    if (!list.some((s) => s.kind === kind)) items.push({ id: PRESET_PREFIX + kind, name: scenarioKind(kind)!.name });
  }
  return { items, active: activeScenario()?.id ?? '' };
}

/** A choice in the tray: a preset activates (or creates) a scenario of its kind. */
export function selectScenarioFromMenu(id: string): void {
  const kind = id.startsWith(PRESET_PREFIX) ? scenarioKind(id.slice(PRESET_PREFIX.length)) : undefined;
  if (!kind) {
    setActiveScenario(id);
    return;
  }
  const existing = loadScenarios().find((s) => s.kind === kind.id);
  if (existing) setActiveScenario(existing.id);
  else saveScenario({ ...newScenario(kind.id), name: uniqueScenarioName(kind.name) });
}

/** Activates the entry after the active one (general profile, then the scenarios) and answers its name. */
export function cycleScenario(): string {
  const cycle = [{ id: '', name: GENERAL_PROFILE_NAME }, ...inMenuOrder(loadScenarios())];
  const current = activeScenario()?.id ?? '';
  const next = cycle[(cycle.findIndex((entry) => entry.id === current) + 1) % cycle.length];
  setActiveScenario(next.id);
  return next.name;
}

let menuInFlight = false;
let menuStale = false;

/**
 * Hands the current scenario menu to the tray; a refusal leaves the tray as it was. One send at a
 * time: a change while one is on its way sends once more afterwards, so that a reply arriving out
 * of order can never leave the tray on an older menu.
 */
export async function sendScenarioMenu(): Promise<void> {
  if (menuInFlight) {
    menuStale = true;
    return;
  }
  menuInFlight = true;
  try {
    do {
      menuStale = false;
      try {
        await invokeCommand('set_scenario_menu', scenarioMenu());
      } catch (error) {
        console.error('set_scenario_menu failed', error);
      }
    } while (menuStale);
  } finally {
    menuInFlight = false;
  }
}

/**
 * Keeps the tray's menu current: sends it now and again after every change of the scenarios in
 * this window or another one. Answers the function that stops following.
 */
export function followScenarioMenu(): () => void {
  const resend = () => void sendScenarioMenu();
  const onStorage = (event: StorageEvent) => {
    if (event.key === null || event.key === KEYS.writingScenarios || event.key === KEYS.activeWritingScenario) resend();
  };
  window.addEventListener(PAGE_EVENTS.scenariosChanged, resend);
  window.addEventListener('storage', onStorage);
  resend();
  return () => {
    window.removeEventListener(PAGE_EVENTS.scenariosChanged, resend);
    window.removeEventListener('storage', onStorage);
  };
}
