import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../../bridge';
import { storedEvents } from '../../../service/analytics';
import { OnboardingController } from './controller';
import { PERMISSION_POLL_MS, TEXTS } from './state';
import { ManualTimers } from './timers';

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
const granted = { accessibility: true, screen: true };

let calls: string[];
let permissions: () => unknown;
let timers: ManualTimers;
let guide: OnboardingController;

beforeEach(() => {
  localStorage.clear();
  calls = [];
  permissions = () => granted;
  setTransport({
    async invoke(name) {
      calls.push(name);
      if (name === 'permissions') return permissions();
      if (name === 'autostart_status') return 'disabled';
      if (name === 'inline_status') return { enabled: true, debug: false, available: true, started: true };
      return null;
    },
  });
  timers = new ManualTimers();
});

afterEach(() => {
  guide.stop();
  setTransport(null);
});

async function startAt(step: string | null, accessOnly = false): Promise<void> {
  if (step) localStorage.setItem('onboarding_step', step);
  guide = new OnboardingController(accessOnly, timers);
  guide.start();
  await flush();
}

const steps = () => storedEvents().filter((e) => e.name === 'onboarding_step').map((e) => e.props.step);

describe('onboarding controller', () => {
  it('polls the permissions while it lives, a failed check clearing what was known', async () => {
    await startAt('access');
    expect(guide.state.permissions).toEqual(granted);
    permissions = () => {
      throw 'нет ответа';
    };
    timers.advance(PERMISSION_POLL_MS - 1);
    await flush();
    expect(calls.filter((n) => n === 'permissions')).toHaveLength(1);
    timers.advance(1);
    await flush();
    expect(calls.filter((n) => n === 'permissions')).toHaveLength(2);
    expect([guide.state.permissions, guide.state.permFailed]).toEqual([null, true]);
    permissions = () => granted;
    timers.advance(PERMISSION_POLL_MS);
    await flush();
    expect([guide.state.permissions, guide.state.permFailed]).toEqual([granted, false]);
    guide.stop();
    expect(timers.pending).toBe(0);
  });

  it('stores and counts each step reached once; a usable choice is saved on the way from the first', async () => {
    await startAt(null);
    guide.pickStep('try');
    expect(guide.state.step).toBe('try');
    guide.tryBack();
    expect(guide.state.step).toBe('voice');
    guide.go('goal');
    guide.chooseKind('personal');
    guide.pickStep('goal');
    guide.pickStep('done');
    expect(JSON.parse(localStorage.getItem('writing_scenarios_v1')!).map((s: { kind: string }) => s.kind)).toEqual(['personal']);
    expect(guide.state.missingKinds).not.toContain('personal');
    expect(localStorage.getItem('onboarding_step')).toBe('done');
    expect(steps()).toEqual(['goal', 'try', 'voice', 'goal', 'done']);
  });

  it('"Сразу попробовать" tries the chosen kind unsaved and comes back to the first step', async () => {
    await startAt(null);
    guide.chooseKind('sales');
    guide.tryNow();
    expect(guide.trainingScenario(guide.state).kind).toBe('sales');
    expect(localStorage.getItem('writing_scenarios_v1')).toBeNull();
    guide.tryBack();
    expect(guide.state.step).toBe('goal');
  });

  it('finishes only with access, says when the finish failed and counts the time taken', async () => {
    permissions = () => ({ accessibility: false, screen: true });
    await startAt('done');
    const finished: Array<boolean | null> = [];
    await guide.finish(async (autostart) => void finished.push(autostart));
    expect([guide.state.step, finished]).toEqual(['access', []]);

    permissions = () => granted;
    await guide.recheck();
    guide.go('done');
    await guide.finish(async () => {
      throw new Error('no');
    });
    expect([guide.state.message, guide.state.saving]).toEqual([TEXTS.finishFailed, false]);

    timers.advance(42_000);
    await guide.finish(async (autostart) => void finished.push(autostart));
    expect(finished).toEqual([true]);
    expect(guide.state.message).toBe('');
    expect(storedEvents().find((e) => e.name === 'onboarding_completed')?.props).toMatchObject({ access: true, screen: true, ms: 42_000 });
  });

  it('adds another kind under a free name and offers it no more', async () => {
    localStorage.setItem('writing_scenarios_v1', JSON.stringify([{ id: 'a', kind: 'colleagues', name: 'С друзьями', voice: 'casual', instructions: '' }]));
    await startAt('done');
    expect(guide.state.missingKinds).toContain('personal');
    guide.addKind('personal');
    expect(guide.state.missingKinds).not.toContain('personal');
    expect(JSON.parse(localStorage.getItem('writing_scenarios_v1')!).map((s: { name: string }) => s.name)).toEqual(['С друзьями', 'С друзьями 2']);
  });
});
