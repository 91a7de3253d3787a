import { beforeEach, describe, expect, it } from 'vitest';
import { accessAction } from './Access';
import { autostartChoice, finishLabel, inlineMode, readyToFinish, resumeStep, usableScenario, type Observed } from './state';

const granted = { accessibility: true, screen: true };

describe('onboarding', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    [null, 'goal'],
    ['done', 'done'],
    ['access', 'access'],
    ['finish', 'goal'],
  ])('a stored step %j resumes at %s', (stored, step) => {
    if (stored !== null) localStorage.setItem('onboarding_step', stored);
    expect(resumeStep()).toBe(step);
  });

  it.each([
    [null, 'pending'],
    [{ started: false, available: true, enabled: true, debug: false }, 'pending'],
    [{ started: true, available: false, enabled: true, debug: false }, 'unavailable'],
    [{ started: true, available: true, enabled: true, debug: false }, 'on'],
    [{ started: true, available: true, enabled: false, debug: false }, 'off'],
  ] as const)('inline status %j reads %s', (status, mode) => {
    expect(inlineMode(status)).toBe(mode);
  });

  it.each<[string, Observed, boolean]>([
    ['all there', { permissions: granted, hotkeyFree: true, inline: 'off' }, true],
    ['hotkey taken, inline on with the screen', { permissions: granted, hotkeyFree: false, inline: 'on' }, true],
    ['hotkey taken, inline off', { permissions: granted, hotkeyFree: false, inline: 'off' }, false],
    ['hotkey taken, inline on without the screen', { permissions: { accessibility: true, screen: false }, hotkeyFree: false, inline: 'on' }, false],
    ['no accessibility', { permissions: { accessibility: false, screen: true }, hotkeyFree: true, inline: 'on' }, false],
    ['check failed', { permissions: null, hotkeyFree: true, inline: 'on' }, false],
  ])('ready to finish: %s', (_name, observed, ready) => {
    expect(readyToFinish(observed)).toBe(ready);
  });

  it('the finishing button says why it waits', () => {
    expect(finishLabel(false, false)).toBe('Выберите сочетание');
    expect(finishLabel(false, true)).toBe('Перейти к своим чатам');
    expect(finishLabel(true, true)).toBe('Сохраняем…');
  });

  it.each([
    ['enabled', true, null],
    ['enabled', false, false],
    ['disabled', true, true],
    ['disabled', false, null],
    ['unavailable', true, null],
    ['unavailable', false, null],
  ] as const)('autostart %s with the box %s passes %j', (status, checked, choice) => {
    expect(autostartChoice(status, checked)).toBe(choice);
  });

  it('a custom scenario still under its default name cannot be saved', () => {
    const base = { id: 'x', voice: 'casual' as const, instructions: '' };
    expect(usableScenario({ ...base, kind: 'custom', name: 'Свой сценарий' })).toBe(false);
    expect(usableScenario({ ...base, kind: 'custom', name: '  ' })).toBe(false);
    expect(usableScenario({ ...base, kind: 'custom', name: 'С партнёрами' })).toBe(true);
    expect(usableScenario({ ...base, kind: 'colleagues', name: 'С коллегами' })).toBe(true);
    expect(usableScenario(null)).toBe(false);
  });

  it.each([
    [granted, 'Доступ есть, дальше', true],
    [{ accessibility: true, screen: false }, 'Дальше', true],
    [{ accessibility: false, screen: true }, 'Повторить проверку', false],
    [null, 'Повторить проверку', false],
  ])('the access step with %j offers %s', (permissions, label, next) => {
    expect(accessAction(permissions)).toEqual({ label, next });
  });
});
