// The user's own settings that every reply request draws on: the profile, the roles with their
// tone names, when to ask the user about themselves, custom tones and the small switches.
// Every reader falls back to its default on a missing or malformed value; nothing here reports
// an error to the user except a custom tone's clashing name.

import { invokeCommand } from '../commands';
import { boundedResponseJson } from '../service/bounded';
import { apiFetch } from '../service/fetch';
import { KEYS, isPlainObject, readJsonArray, readJsonObject, readText, writeJson, writeText } from '../service/storage';
import { finiteOr } from './events';
import { profileWithScenario } from './scenarios';
import { styleReadiness } from './style';

export interface Profile {
  role: string;
  name: string;
  about: string;
  style: string;
  avoid: string;
  [field: string]: unknown;
}

export const DEFAULT_PROFILE: Readonly<Profile> = { role: 'personal', name: '', about: '', style: '', avoid: '' };

/** Field lengths the settings form allows. */
export const PROFILE_LIMITS = { name: 60, about: 300, style: 200, avoid: 200 } as const;

/** The stored profile over the defaults; fields this version does not know are kept. */
export function loadProfile(): Profile {
  const stored = readJsonObject(KEYS.profile) ?? {};
  const profile: Profile = { ...stored, ...DEFAULT_PROFILE };
  for (const field of Object.keys(DEFAULT_PROFILE)) {
    if (typeof stored[field] === 'string') profile[field] = stored[field];
  }
  return profile;
}

export function saveProfile(profile: Profile): void {
  writeJson(KEYS.profile, profile);
}

// ── Roles ────────────────────────────────────────────────────────────────────────────────────

export type ToneId = 'confident' | 'calm' | 'short' | 'humor' | 'flirt' | 'work';
export type ToneLabels = Record<string, string>;

export interface Role {
  id: string;
  title: string;
  where: string;
  tone_labels: ToneLabels;
  scenarios: string[];
  red_lines: string[];
  sample: string;
  available: boolean;
  [field: string]: unknown;
}

function labels(confident: string, calm: string, short: string, humor: string, flirt: string, work: string): ToneLabels {
  return { confident, calm, short, humor, flirt, work };
}

export const BUILTIN_ROLES: readonly Role[] = [
  {
    id: 'sales',
    title: 'Продажи',
    where: 'Telegram, WhatsApp, почта',
    tone_labels: labels('Уверенно', 'Снять возражение', 'Коротко', 'Разрядить', 'Тепло', 'Следующий шаг'),
    scenarios: ['Клиент пропал после КП', '«Дорого»', 'Перенос встречи в последний момент'],
    red_lines: ['Не обещай скидок и сроков, о которых человек не писал', 'Не дави и не манипулируй дефицитом'],
    sample: 'Посмотрели ваше предложение. Честно, дороговато для нас сейчас.',
    available: true,
  },
  {
    id: 'recruiting',
    title: 'Рекрутинг',
    where: 'Telegram, LinkedIn, сайты вакансий',
    tone_labels: labels('Уверенно', 'Бережно', 'Коротко', 'Легко', 'Заинтересовать', 'По делу'),
    scenarios: ['Отказ кандидату', 'Кандидат торгуется по зарплате', 'Холодное первое сообщение'],
    red_lines: ['Не обещай оффер и цифры, которых нет в переписке', 'Отказ без оценок личности кандидата'],
    sample: 'Спасибо за приглашение, но меня интересует вилка от 350 на руки. Это реально?',
    available: true,
  },
  {
    id: 'freelance',
    title: 'Фриланс',
    where: 'Telegram, почта, биржи',
    tone_labels: labels('Твёрдо', 'Спокойно', 'Коротко', 'С юмором', 'Дружелюбно', 'По договору'),
    scenarios: ['Клиент просит правки сверх ТЗ', 'Напомнить об оплате', 'Сдвинуть дедлайн'],
    red_lines: ['Не соглашайся на бесплатную работу за человека', 'Не угрожай и не хами клиенту'],
    sample: 'Слушай, а можешь ещё быстренько поправить пару экранов? Это же мелочь, думаю, бесплатно.',
    available: true,
  },
  {
    id: 'personal',
    title: 'Личное',
    where: 'Telegram, WhatsApp, дейтинг',
    tone_labels: labels('Уверенно', 'Спокойно', 'Коротко', 'С юмором', 'Флирт', 'Серьёзно'),
    scenarios: ['Диалог затухает', 'Нужно отказать и не обидеть', 'Неловкий вопрос'],
    red_lines: ['Без пошлости и давления', 'Не шути над собеседником'],
    sample: 'А ты вообще чем по жизни занимаешься?',
    available: true,
  },
  {
    id: 'support',
    title: 'Поддержка',
    where: 'Чаты поддержки',
    tone_labels: labels('Уверенно', 'Спокойно', 'Коротко', 'Мягко', 'Дружелюбно', 'По шагам'),
    scenarios: ['Вопрос по продукту', 'Проблема со входом', 'Передача специалисту'],
    red_lines: [
      'Не выдумывай причины ошибки, сроки решения и компенсации',
      'Опирайся на документацию; если данных нет, уточни вопрос или предложи обратиться к специалисту',
      'Не предлагай покупку вместо решения проблемы',
    ],
    sample: 'Не приходит письмо для сброса пароля. Что делать?',
    available: true,
  },
];

/** The last fetched list when it is a non-empty array of roles, else the built-in one. */
function knownRoles(): Role[] {
  const stored = (readJsonArray(KEYS.roles) ?? []).filter(
    (role): role is Role => isPlainObject(role) && typeof role.id === 'string',
  );
  return stored.length > 0 ? stored : [...BUILTIN_ROLES];
}

/** The service's roles, kept for the next start; on any failure the last kept or built-in list. */
export async function fetchRoles(): Promise<Role[]> {
  try {
    const response = await apiFetch('/v1/roles', { method: 'GET' });
    if (!response.ok) {
      void response.body?.cancel().catch(() => undefined);
      throw new Error('roles ' + response.status);
    }
    const answer = await boundedResponseJson(response, new AbortController().signal);
    if (!Array.isArray(answer.roles)) throw new Error('roles response');
    writeJson(KEYS.roles, answer.roles);
    return answer.roles as Role[];
  } catch {
    return knownRoles();
  }
}

/**
 * The tone names of a role (by default the role the active scenario gives the profile); an
 * unknown id takes the first role. The settings window hands them to `set_tone_labels`.
 */
export function toneLabelsForRole(roleId: string = profileWithScenario(loadProfile()).role): ToneLabels {
  const roles = knownRoles();
  const role = roles.find((r) => r.id === roleId) ?? roles[0];
  if (!role || !isPlainObject(role.tone_labels)) return {};
  const out: ToneLabels = {};
  for (const [tone, label] of Object.entries(role.tone_labels)) if (typeof label === 'string') out[tone] = label;
  return out;
}

/** Tells the native side the tone names of the current role; a refusal changes nothing. */
export async function sendToneLabels(): Promise<void> {
  try {
    await invokeCommand('set_tone_labels', { labels: toneLabelsForRole() });
  } catch (error) {
    console.error('set_tone_labels failed', error);
  }
}

// ── Asking the user about themselves ────────────────────────────────────────────────────────

export interface AskState {
  uses: number;
  lastAskedAt: number;
  declines: number;
}

export const ASK_AFTER_USES = 5;
export const ASK_MAX_DECLINES = 2;
export const ASK_INTERVAL_MS = 259_200_000;

export function loadAskState(): AskState {
  const stored = readJsonObject(KEYS.askState) ?? {};
  return { uses: finiteOr(stored.uses, 0), lastAskedAt: finiteOr(stored.lastAskedAt, 0), declines: finiteOr(stored.declines, 0) };
}

export function countUse(): void {
  const state = loadAskState();
  writeJson(KEYS.askState, { ...state, uses: state.uses + 1 });
}

export function shouldAskAboutMe(now = Date.now()): boolean {
  const state = loadAskState();
  return (
    loadProfile().about.trim() === '' &&
    state.uses >= ASK_AFTER_USES &&
    state.declines < ASK_MAX_DECLINES &&
    now - state.lastAskedAt > ASK_INTERVAL_MS
  );
}

export function markAsked(declined: boolean): void {
  const state = loadAskState();
  writeJson(KEYS.askState, { ...state, lastAskedAt: Date.now(), declines: state.declines + (declined ? 1 : 0) });
}

// ── Custom tones ────────────────────────────────────────────────────────────────────────────

export interface CustomTone {
  name: string;
  prompt: string;
}

export const CUSTOM_TONE_LIMITS = { name: 24, prompt: 280 } as const;

export const CUSTOM_TONE_IDEAS: readonly CustomTone[] = [
  { name: 'Мягко отказать', prompt: 'Вежливо отказать без долгих оправданий. Если уместно, предложить другой вариант' },
  { name: 'С благодарностью', prompt: 'Начать с искренней благодарности, тепло и без пафоса' },
  { name: 'Официально', prompt: 'На вы, полными предложениями, без сленга и эмодзи' },
  { name: 'Для анкет', prompt: 'Развёрнуто, по фактам, от первого лица, без воды' },
];

export function loadCustomTones(): CustomTone[] {
  return (readJsonArray(KEYS.customTones) ?? []).filter(
    (tone): tone is CustomTone =>
      isPlainObject(tone) && typeof tone.name === 'string' && tone.name.trim() !== '' &&
      typeof tone.prompt === 'string' && tone.prompt.trim() !== '',
  );
}

export function saveCustomTones(tones: CustomTone[]): void {
  writeJson(KEYS.customTones, tones);
}

export function customToneNameTaken(name: string, tones: CustomTone[] = loadCustomTones()): boolean {
  const wanted = name.trim().toLowerCase();
  return tones.some((tone) => tone.name.trim().toLowerCase() === wanted);
}

/** The ready-made tones whose names are still free. */
export function customToneIdeas(): CustomTone[] {
  const tones = loadCustomTones();
  return CUSTOM_TONE_IDEAS.filter((idea) => !customToneNameTaken(idea.name, tones));
}

export function customToneClashText(name: string): string {
  return 'Тон «' + name.trim() + '» уже есть. Выберите другое название.';
}

/**
 * Adds a tone with its name and prompt trimmed and within their limits. Answers false for a
 * blank name or prompt; throws the clash text when the name is taken.
 */
export function addCustomTone(name: string, prompt: string): boolean {
  const tone = { name: name.trim(), prompt: prompt.trim() };
  if (tone.name === '' || tone.prompt === '') return false;
  if (tone.name.length > CUSTOM_TONE_LIMITS.name || tone.prompt.length > CUSTOM_TONE_LIMITS.prompt) return false;
  const tones = loadCustomTones();
  if (customToneNameTaken(tone.name, tones)) throw new Error(customToneClashText(tone.name));
  saveCustomTones([...tones, tone]);
  return true;
}

// ── Switches ────────────────────────────────────────────────────────────────────────────────

export type AnswerMode = 'auto' | 'two' | 'three';

export function answerMode(): AnswerMode {
  const stored = readText(KEYS.answerMode);
  if (stored === 'one') return 'two'; // an older version offered a single variant
  return stored === 'two' || stored === 'three' ? stored : 'auto';
}

export function setAnswerMode(mode: AnswerMode): void {
  writeText(KEYS.answerMode, mode);
}

/** How many variants to ask for: two once the learned style is ready in the automatic mode. */
export function variantCount(): 2 | 3 {
  const mode = answerMode();
  return mode === 'two' || (mode === 'auto' && styleReadiness().ready) ? 2 : 3;
}

export function autoPasteOn(): boolean {
  return readText(KEYS.autoPaste) !== '0';
}

export function setAutoPaste(on: boolean): void {
  writeText(KEYS.autoPaste, on ? '1' : '0');
}

export function cloudOcrOn(): boolean {
  return readText(KEYS.cloudOcr) === '1';
}

/** Stores the switch and tells the native side, which keeps it for the run only. */
export async function setCloudOcr(on: boolean): Promise<void> {
  writeText(KEYS.cloudOcr, on ? '1' : '0');
  await syncCloudOcr();
}

/** Sends the stored switch to the native side; the pop-up does so when it loads. */
export async function syncCloudOcr(): Promise<void> {
  try {
    await invokeCommand('set_cloud_ocr', { on: cloudOcrOn() });
  } catch {
    // the native flag stays as it was; the next sync sends the stored value again
  }
}
