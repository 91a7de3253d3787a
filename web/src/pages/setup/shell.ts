// The settings window's page state: which page shows, which settings tab, and how the native
// "setup-page" event moves them. Pure functions, so that the rules can be checked without a DOM.
import { KEYS, readText, writeText } from '../../service/storage';

export type SetupPage = 'onboarding' | 'access' | 'profile' | 'history';
export type SectionId = 'inline' | 'answers' | 'about' | 'sources' | 'app';

export const SECTIONS: ReadonlyArray<{ id: SectionId; label: string }> = [
  { id: 'inline', label: 'Автоподсказки и сочетание' },
  { id: 'answers', label: 'Ответы' },
  { id: 'about', label: 'О вас' },
  { id: 'sources', label: 'Источники' },
  { id: 'app', label: 'Приложение' },
];

const PAGES: readonly string[] = ['onboarding', 'access', 'profile', 'history'];

export const AUTOSTART_NOTICE = 'Не удалось включить запуск при входе. Попробуйте ещё раз переключателем ниже.';

export function isSection(value: unknown): value is SectionId {
  return SECTIONS.some((s) => s.id === value);
}

export interface ShellState {
  page: SetupPage;
  section: SectionId;
  newScenario: number;
  hotkeysFocus: number;
  notice: boolean;
  /**
   * Counts the times the guide was entered. The guide and the settings are created afresh for each,
   * so a tab never mistakes a request counted from 0 again for one it has already seen, even when
   * the guide was entered and left within one render.
   */
  guideRun: number;
}

export function initialShellState(): ShellState {
  const stored = readText(KEYS.setupSection);
  return {
    page: readText(KEYS.onboarded) !== null ? 'profile' : 'onboarding',
    section: isSection(stored) ? stored : 'inline',
    newScenario: 0,
    hotkeysFocus: 0,
    notice: false,
    guideRun: 0,
  };
}

/** The state after a "setup-page" event with `payload`. */
export function applySetupPage(state: ShellState, payload: unknown): ShellState {
  const text = typeof payload === 'string' ? payload : '';
  const next: ShellState = { ...state, notice: false };
  if (text === 'new-scenario') {
    next.newScenario += 1;
    next.section = 'answers';
  } else if (text === 'hotkeys') {
    next.hotkeysFocus += 1;
    next.section = 'inline';
  } else if (isSection(text)) {
    next.section = text;
  }
  return withPage(next, PAGES.includes(text) ? (text as SetupPage) : 'profile');
}

export function isGuidePage(page: SetupPage): boolean {
  return page === 'onboarding' || page === 'access';
}

/** Changes the page; the guide's pages start with no pending tab requests. */
export function withPage(state: ShellState, page: SetupPage): ShellState {
  if (!isGuidePage(page)) return { ...state, page };
  const guideRun = page === state.page ? state.guideRun : state.guideRun + 1;
  return { ...state, page, newScenario: 0, hotkeysFocus: 0, guideRun };
}

export function focusHotkeys(state: ShellState): ShellState {
  return { ...state, section: 'inline', hotkeysFocus: state.hotkeysFocus + 1 };
}

export function storeSection(section: SectionId): void {
  writeText(KEYS.setupSection, section);
}

/** The tab reached from `current` with the left (-1) or right (+1) arrow, wrapping around. */
export function neighbourSection(current: SectionId, step: -1 | 1): SectionId {
  const at = SECTIONS.findIndex((s) => s.id === current);
  return SECTIONS[(at + step + SECTIONS.length) % SECTIONS.length].id;
}
