// The one registry of local-storage keys and page events shared by every page, and the safe
// readers and writers all of them go through. Every window of the program shares one storage;
// a value written by an older version or by hand may be anything, so readers never trust it:
// a missing, unreadable or malformed value reads as absent and the caller uses its default.

export const KEYS = {
  // service client and account
  token: 'token',
  account: 'account',
  pendingLogin: 'pending_login',
  deviceId: 'device_id',
  apiBase: 'api_base',
  apiRoute: 'api_route',
  // analytics
  session: 'session',
  eventsQueue: 'events_queue',
  analyticsOff: 'analytics_off',
  // profile, scenarios and preferences
  profile: 'profile',
  roles: 'roles',
  askState: 'ask_state',
  writingScenarios: 'writing_scenarios_v1',
  activeWritingScenario: 'active_writing_scenario',
  customTones: 'custom_tones',
  answerMode: 'answer_mode',
  autoPaste: 'auto_paste',
  cloudOcr: 'cloud_ocr',
  history: 'history',
  historyOn: 'history_on',
  pinnedSession: 'pinned_session',
  aiChats: 'ai_chats',
  // memory, style and voice
  memoryFacts: 'memory_facts',
  memorySeen: 'memory_seen',
  memoryLearnedAt: 'memory_learned_at',
  memoryRevision: 'memory_revision',
  memoryOff: 'memory_off',
  styleStats: 'style_stats',
  styleImportStats: 'style_import_stats',
  styleQuiz: 'style_quiz',
  styleManual: 'style_manual',
  styleSamples: 'style_samples',
  styleCorrectedSamples: 'style_corrected_samples',
  voiceSamples: 'voice_samples',
  voiceNew: 'voice_new',
  voiceProduced: 'voice_produced',
  voiceProfile: 'voice_profile',
  voiceProfileAt: 'voice_profile_at',
  dictionary: 'dictionary',
  telegramImport: 'telegram_import',
  // knowledge
  supportBrains: 'support_brains_v2',
  supportBrainLegacy: 'support_brain_v1',
  supportBrainCorrection: 'support_brain_correction',
  supportBrainReviewed: 'support_brain_reviewed',
  // owned by other pages; listed so that nothing else reuses them
  onboarded: 'onboarded',
  onboardingStep: 'onboarding_step',
  onboardingTone: 'onboarding_tone',
  setupSection: 'setup_section',
  defaultTone: 'default_tone',
  hotkeyLabel: 'hotkey_label',
  popupLook: 'popup_look',
  firstAcceptFlashed: 'first_accept_flashed',
} as const;

export type StorageKey = (typeof KEYS)[keyof typeof KEYS];

/** Keys made of a prefix and an id. */
export const KEY_PREFIXES = {
  analyticsEvent: 'analytics_event:',
  onboardingMessage: 'onboarding_message_',
} as const;

/** Events fired on `window` by the page that changed something, for the other parts of that page. */
export const PAGE_EVENTS = {
  scenariosChanged: 'scenarios-changed',
  memoryChanged: 'memory-changed', // detail {background}
  personalizationChanged: 'personalization-changed',
  dictionaryChanged: 'dictionary-changed',
  knowledgeChanged: 'zarorir-uruvu-changed',
  knowledgeLearningChanged: 'zarorir-uruvu-learning-changed',
  accountChanged: 'account-changed',
  loginFailed: 'login-failed',
  apiBaseChanged: 'api-base-changed',
} as const;

/** The keys the settings pages read or write; "onboarding_message_" + role id stands for its family. */
export const settingsStorageKeys: readonly string[] = [
  KEYS.onboarded, KEYS.onboardingStep, KEYS.onboardingTone, KEY_PREFIXES.onboardingMessage,
  KEYS.setupSection, KEYS.profile, KEYS.roles, KEYS.defaultTone, KEYS.customTones, KEYS.answerMode,
  KEYS.autoPaste, KEYS.popupLook, KEYS.hotkeyLabel, KEYS.history, KEYS.historyOn, KEYS.memoryFacts,
  KEYS.memoryOff, KEYS.styleManual, KEYS.styleSamples, KEYS.dictionary, KEYS.telegramImport,
  KEYS.pinnedSession, KEYS.aiChats, KEYS.cloudOcr, KEYS.analyticsOff, KEYS.supportBrains,
  KEYS.supportBrainReviewed, KEYS.token, KEYS.account, KEYS.pendingLogin, KEYS.apiBase, KEYS.apiRoute,
  KEYS.writingScenarios, KEYS.activeWritingScenario,
];

const INLINE_CACHE_PREFIXES = [
  'api_base', 'profile', 'scenario', 'writing_scenarios_v1', 'active_writing_scenario', 'style_',
  'samples', 'telegram', 'ai_chats', 'pinned', 'memory_revision', 'support_brain_v1', 'support_brains_v2',
];

/**
 * Whether a storage event from another window makes the inline suggestions drop their caches;
 * a memory revision written by background learning does not.
 */
export function invalidatesInlineCaches(key: string | null, newValue: string | null): boolean {
  if (key === null) return true; // the whole storage was cleared
  if (key === KEYS.dictionary || key === KEYS.voiceProfile) return true;
  if (key === KEYS.memoryRevision) return !(newValue ?? '').startsWith('learned:');
  return INLINE_CACHE_PREFIXES.some((prefix) => key.startsWith(prefix));
}

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null; // access denied, e.g. storage disabled in the web view
  }
}

export function readText(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Answers false when the value could not be stored (storage full or unavailable). */
export function writeText(key: string, value: string): boolean {
  const store = storage();
  if (!store) return false;
  try {
    store.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeKey(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // nothing to do: an unavailable storage holds nothing of ours
  }
}

/** The parsed JSON value, or null when the key is missing or its value is not JSON. */
export function readJson(key: string): unknown {
  const text = readText(key);
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

export function writeJson(key: string, value: unknown): boolean {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return false;
  }
  return writeText(key, text);
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function readJsonObject(key: string): Record<string, unknown> | null {
  const value = readJson(key);
  return isPlainObject(value) ? value : null;
}

export function readJsonArray(key: string): unknown[] | null {
  const value = readJson(key);
  return Array.isArray(value) ? value : null;
}

/** Every stored key that begins with the prefix, collected before any caller removes one. */
export function keysWithPrefix(prefix: string): string[] {
  const store = storage();
  if (!store) return [];
  const found: string[] = [];
  try {
    for (let i = 0; i < store.length; i++) {
      const key = store.key(i);
      if (key !== null && key.startsWith(prefix)) found.push(key);
    }
  } catch {
    return found;
  }
  return found;
}

/** Cuts a text to at most `limit` UTF-16 units without leaving half of a surrogate pair at the end. */
export function cutText(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const end = text.charCodeAt(limit - 1);
  const keep = end >= 0xd800 && end <= 0xdbff ? limit - 1 : limit;
  return text.slice(0, keep);
}
