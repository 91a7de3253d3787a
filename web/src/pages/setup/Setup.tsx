// The settings window ("setup"): the title strip, then either the onboarding (also its access
// step alone) or the settings with their five tabs and, over them, the history page. The window is
// only ever hidden, so this page keeps its state between showings.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { hideWindow, listen, titleBarMouseDown } from '../../bridge';
import { invokeCommand } from '../../commands';
import { firePageEvent } from '../../personal/events';
import { BUILTIN_ROLES, fetchRoles, loadProfile, saveProfile, sendToneLabels, type Profile, type Role } from '../../personal/profile';
import { profileWithScenario } from '../../personal/scenarios';
import { KEYS, KEY_PREFIXES, PAGE_EVENTS, removeKey, writeText } from '../../service/storage';
import Onboarding from './onboarding/Onboarding';
import {
  AUTOSTART_NOTICE,
  SECTIONS,
  applySetupPage,
  focusHotkeys,
  initialShellState,
  isGuidePage,
  neighbourSection,
  storeSection,
  withPage,
  type SectionId,
  type ShellState,
} from './shell';
import { HOTKEYS_BLOCK_ID, type TabProps } from './tabProps';
import AboutTab from './tabs/About';
import AnswersTab from './tabs/Answers';
import AppTab from './tabs/App';
import HistoryPage from './tabs/History';
import InlineTab from './tabs/Inline';
import SourcesTab from './tabs/Sources';
import './setup.css';

const TABS: Record<SectionId, (props: TabProps) => JSX.Element> = {
  inline: InlineTab,
  answers: AnswersTab,
  about: AboutTab,
  sources: SourcesTab,
  app: AppTab,
};

/** The role whose tone names the native side shows: the profile's with the active scenario applied. */
function activeRoleId(profile: Profile, roles: readonly Role[]): string {
  const id = profileWithScenario(profile).role;
  return roles.some((r) => r.id === id) ? id : (roles[0]?.id ?? '');
}

export default function Setup() {
  const [state, setState] = useState<ShellState>(initialShellState);
  const [roles, setRoles] = useState<readonly Role[]>(BUILTIN_ROLES);
  const [profile, setProfile] = useState<Profile>(loadProfile);
  const [scenarioRevision, setScenarioRevision] = useState(0);

  const setPage = useCallback((page: ShellState['page']) => setState((s) => withPage(s, page)), []);

  useEffect(() => storeSection(state.section), [state.section]);

  // Start: the roles, and for an onboarded user the access check and the stored hotkey conflict.
  useEffect(() => {
    let live = true;
    fetchRoles().then(
      (list) => {
        if (live && list.length > 0) setRoles(list);
      },
      () => undefined,
    );
    if (initialShellState().page === 'profile') {
      invokeCommand('permissions').then(
        (p) => {
          if (live && !p.accessibility) setPage('access');
        },
        () => {
          if (live) setPage('access');
        },
      );
      invokeCommand('hotkey_conflict').then(
        (check) => {
          if (live && check && check.free === false) setState(focusHotkeys);
        },
        () => undefined,
      );
    }
    return () => {
      live = false;
    };
  }, [setPage]);

  useEffect(() => {
    const stopPage = listen('setup-page', (payload) => setState((s) => applySetupPage(s, payload)));
    const stopFocus = listen('setup-focus', (payload) => {
      if (payload === 'hotkeys') setState(focusHotkeys);
    });
    const toApp = () => setState((s) => ({ ...s, section: 'app' }));
    const reread = () => {
      setProfile(loadProfile());
      setScenarioRevision((n) => n + 1);
    };
    window.addEventListener(PAGE_EVENTS.accountChanged, toApp);
    window.addEventListener(PAGE_EVENTS.loginFailed, toApp);
    window.addEventListener(PAGE_EVENTS.scenariosChanged, reread);
    window.addEventListener('storage', reread);
    return () => {
      stopPage();
      stopFocus();
      window.removeEventListener(PAGE_EVENTS.accountChanged, toApp);
      window.removeEventListener(PAGE_EVENTS.loginFailed, toApp);
      window.removeEventListener(PAGE_EVENTS.scenariosChanged, reread);
      window.removeEventListener('storage', reread);
    };
  }, []);

  const roleId = activeRoleId(profile, roles);
  useEffect(() => {
    void sendToneLabels();
  }, [roleId, roles, scenarioRevision]);

  const onProfileChange = useCallback((patch: Partial<Profile>) => {
    setProfile((current) => {
      const next = { ...current, ...patch } as Profile;
      saveProfile(next);
      firePageEvent(PAGE_EVENTS.personalizationChanged);
      return next;
    });
  }, []);

  const finish = useCallback(async (autostart: boolean | null) => {
    await invokeCommand('finish_onboarding', { close: autostart === null });
    writeText(KEYS.onboarded, '1');
    removeKey(KEYS.onboardingStep);
    removeKey(KEYS.onboardingTone);
    for (const role of roles) removeKey(KEY_PREFIXES.onboardingMessage + role.id);
    if (autostart !== null) {
      try {
        await invokeCommand('set_autostart', { enabled: autostart });
        await hideWindow();
      } catch {
        setState((s) => ({ ...s, notice: true, section: 'app' }));
      }
    }
    setPage('profile');
  }, [roles, setPage]);

  const restartOnboarding = useCallback(() => {
    removeKey(KEYS.onboardingStep);
    setPage('onboarding');
  }, [setPage]);

  const close = useCallback(() => {
    window.dispatchEvent(new Event('settings-closing'));
    hideWindow().catch(() => undefined);
  }, []);

  const guide = isGuidePage(state.page);
  return (
    <main data-page="setup" className="st">
      {/* The window's own title bar names the program already, and every page shows the brand mark. */}
      <div className="st-titlebar" data-title-bar onMouseDown={titleBarMouseDown} />
      {guide ? (
        <Onboarding key={state.guideRun} accessOnly={state.page === 'access'} roles={roles} onFinish={finish} />
      ) : (
        <>
          <Settings
            key={state.guideRun}
            hidden={state.page === 'history'}
            state={state}
            onSection={(section) => setState((s) => ({ ...s, section }))}
            tabProps={{
              roles,
              profile,
              onProfileChange,
              newScenario: state.newScenario,
              hotkeysFocus: state.hotkeysFocus,
              onRestartOnboarding: restartOnboarding,
              onClose: close,
              onHistory: () => setPage('history'),
            }}
          />
          {state.page === 'history' && <HistoryPage onBack={() => setPage('profile')} />}
        </>
      )}
    </main>
  );
}

interface SettingsProps {
  hidden: boolean;
  state: ShellState;
  onSection: (section: SectionId) => void;
  tabProps: TabProps;
}

function Settings({ hidden, state, onSection, tabProps }: SettingsProps) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const tabRefs = useRef(new Map<SectionId, HTMLButtonElement>());
  const seenFocus = useRef(0);

  useEffect(() => {
    if (state.hotkeysFocus <= seenFocus.current) {
      seenFocus.current = state.hotkeysFocus;
      return;
    }
    seenFocus.current = state.hotkeysFocus;
    // After the tab "inline" has been shown.
    requestAnimationFrame(() => document.getElementById(HOTKEYS_BLOCK_ID)?.scrollIntoView({ block: 'center' }));
  }, [state.hotkeysFocus, hidden]);

  const choose = (section: SectionId, focus: boolean) => {
    onSection(section);
    scrollRef.current?.scrollTo?.({ top: 0 });
    if (focus) tabRefs.current.get(section)?.focus();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
    event.preventDefault();
    choose(neighbourSection(state.section, event.key === 'ArrowLeft' ? -1 : 1), true);
  };

  return (
    <div className="st-page st-settings" hidden={hidden}>
      <div className="st-settings-head">
        <h1 className="st-heading">Настройки</h1>
        <div className="st-tabs" role="tablist" aria-label="Разделы настроек" onKeyDown={onKeyDown}>
          {SECTIONS.map(({ id, label }) => (
            <button
              key={id}
              ref={(el) => {
                if (el) tabRefs.current.set(id, el);
                else tabRefs.current.delete(id);
              }}
              type="button"
              role="tab"
              id={'section-tab-' + id}
              aria-controls={'section-' + id}
              aria-selected={state.section === id}
              tabIndex={state.section === id ? 0 : -1}
              className="st-tab"
              onClick={() => choose(id, false)}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
      <div className="st-scroll" ref={scrollRef}>
        {SECTIONS.map(({ id }) => {
          const Tab = TABS[id];
          return (
            <div
              key={id}
              role="tabpanel"
              id={'section-' + id}
              aria-labelledby={'section-tab-' + id}
              className="st-panel"
              hidden={state.section !== id}
            >
              {id === 'app' && state.notice && (
                <p className="st-notice" role="alert">
                  {AUTOSTART_NOTICE}
                </p>
              )}
              <Tab {...tabProps} />
            </div>
          );
        })}
      </div>
      <footer className="st-footer">
        <button type="button" className="st-primary" onClick={tabProps.onClose}>
          Готово
        </button>
      </footer>
    </div>
  );
}
