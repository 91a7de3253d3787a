// What the settings shell hands to every tab of the settings page (and to the history page).
import type { Profile, Role } from '../../personal/profile';

export interface TabProps {
  /** The service's roles (the built-in list until they arrive). */
  roles: readonly Role[];
  /** The stored profile; a tab changes it only through `onProfileChange`. */
  profile: Profile;
  /** Merges the changed fields into the profile and stores it at once. */
  onProfileChange: (patch: Partial<Profile>) => void;
  /** Rises each time the tab "answers" shall open a new scenario. */
  newScenario: number;
  /** Rises each time the shell scrolls to the hotkeys block (the element with id HOTKEYS_BLOCK_ID). */
  hotkeysFocus: number;
  /** Starts the onboarding again ("Пройти заново"). */
  onRestartOnboarding: () => void;
  /** Closes the settings ("Готово"). */
  onClose: () => void;
  /** Shows the history page. */
  onHistory: () => void;
}

export interface HistoryPageProps {
  /** "К настройкам": back to the settings at the tab they were on. */
  onBack: () => void;
}

/** The id of the tab "inline"'s hotkeys block, which the shell scrolls into view. */
export const HOTKEYS_BLOCK_ID = 'hotkeys';
