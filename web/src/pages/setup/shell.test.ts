import { beforeEach, describe, expect, it } from 'vitest';
import { applySetupPage, initialShellState, neighbourSection, withPage, type ShellState } from './shell';

const base: ShellState = { page: 'profile', section: 'about', newScenario: 0, hotkeysFocus: 0, notice: true, guideRun: 0 };

describe('settings shell state', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    // payload, page, section, newScenario, hotkeysFocus, guideRun
    ['history', 'history', 'about', 0, 0, 0],
    ['profile', 'profile', 'about', 0, 0, 0],
    ['onboarding', 'onboarding', 'about', 0, 0, 1],
    ['access', 'access', 'about', 0, 0, 1],
    ['about', 'profile', 'about', 0, 0, 0],
    ['app', 'profile', 'app', 0, 0, 0],
    ['new-scenario', 'profile', 'answers', 1, 0, 0],
    ['hotkeys', 'profile', 'inline', 0, 1, 0],
    ['something-else', 'profile', 'about', 0, 0, 0],
    [42, 'profile', 'about', 0, 0, 0],
  ] as const)('"setup-page" %j shows %s at %s', (payload, page, section, newScenario, hotkeysFocus, guideRun) => {
    const next = applySetupPage(base, payload);
    expect(next).toEqual({ page, section, newScenario, hotkeysFocus, notice: false, guideRun });
  });

  it('the guide pages drop pending tab requests', () => {
    const pending = { ...base, newScenario: 3, hotkeysFocus: 2 };
    expect(withPage(pending, 'onboarding')).toMatchObject({ newScenario: 0, hotkeysFocus: 0 });
    expect(withPage(pending, 'history')).toMatchObject({ newScenario: 3, hotkeysFocus: 2 });
    expect(applySetupPage(pending, 'access')).toMatchObject({ page: 'access', newScenario: 0, hotkeysFocus: 0 });
  });

  it('counts a new guide run each time the guide is entered, not while it stays', () => {
    const runs = (...payloads: string[]) => payloads.reduce(applySetupPage, base).guideRun;
    expect(runs('access', 'access')).toBe(1);
    expect(runs('access', 'onboarding')).toBe(2);
    expect(runs('access', 'new-scenario', 'access')).toBe(2);
    expect(runs('history', 'profile')).toBe(0);
  });

  it('starts from storage: the guide until onboarded, a known stored tab else "inline"', () => {
    expect(initialShellState()).toMatchObject({ page: 'onboarding', section: 'inline' });
    localStorage.setItem('onboarded', '1');
    localStorage.setItem('setup_section', 'sources');
    expect(initialShellState()).toMatchObject({ page: 'profile', section: 'sources' });
    localStorage.setItem('setup_section', 'history');
    expect(initialShellState().section).toBe('inline');
  });

  it('arrow keys wrap around the tab list', () => {
    expect(neighbourSection('inline', -1)).toBe('app');
    expect(neighbourSection('app', 1)).toBe('inline');
    expect(neighbourSection('answers', 1)).toBe('about');
  });
});
