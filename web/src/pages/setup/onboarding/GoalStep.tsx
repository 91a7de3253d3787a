// The first step: with whom the user writes most, or a scenario of their own under its name.
import { useEffect, useRef, type ReactNode } from 'react';
import { SCENARIO_KINDS, SCENARIO_NAME_LIMIT, scenarioKind, type ScenarioKindId } from '../../../personal/scenarios';
import { BrandMark } from '../ui';
import type { OnboardingController, OnboardingState } from './controller';
import { CUSTOM_DEFAULT_NAME, offeredKinds, usableScenario } from './state';
import { StepFooter } from './StepFooter';

// Small line icons of the scenario kinds (24 x 24).
const KIND_ICONS: Record<ScenarioKindId, string> = {
  colleagues: 'M9 4h6a2 2 0 0 1 2 2v1h3a1 1 0 0 1 1 1v10a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a1 1 0 0 1 1-1h3V6a2 2 0 0 1 2-2Zm0 3h6V6H9v1Zm-4 2v3h14V9H5Zm0 5v4h14v-4h-6v1h-2v-1H5Z',
  clients: 'M12 4a4 4 0 1 1 0 8 4 4 0 0 1 0-8Zm0 2a2 2 0 1 0 0 4 2 2 0 0 0 0-4Zm0 8c4 0 7 2 7 4.5V20H5v-1.5C5 16 8 14 12 14Zm0 2c-2.6 0-4.5 1.1-4.9 2h9.8c-.4-.9-2.3-2-4.9-2Z',
  support: 'M12 3a8 8 0 0 1 8 8v5a3 3 0 0 1-3 3h-3v-2h3a1 1 0 0 0 1-1h-3v-6h3a6 6 0 0 0-12 0h3v6H5a2 2 0 0 1-1-.3V11a8 8 0 0 1 8-8Zm-6 10v2h1v-2H6Zm11 0v2h1v-2h-1Z',
  sales: 'M4 19h16v2H2V3h2v16Zm3-3-1.4-1.4L10 10.2l3 3 5.6-5.6H16V5.6h6v6h-2V9l-7 7-3-3L7 16Z',
  projects: 'M6 2h9l5 5v13a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2Zm8 2v4h4l-4-4ZM6 4v16h12V10h-6V4H6Zm2 9h8v2H8v-2Zm0 4h8v2H8v-2Z',
  personal: 'M4 4h16a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H8l-4 4V6a2 2 0 0 1 2-2Zm0 2v11.2L7.2 16H20V6H4Zm3 3h10v2H7V9Zm0 3h7v2H7v-2Z',
  custom: 'm15.2 3.6 5.2 5.2L9.2 20H4v-5.2L15.2 3.6Zm0 2.8L6 15.6V18h2.4l9.2-9.2-2.4-2.4Z',
};

export default function GoalStep({ state, controller, progress }: { state: OnboardingState; controller: OnboardingController; progress: ReactNode }) {
  const scenario = state.scenario;
  const custom = scenario?.kind === 'custom';
  const nameRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (custom) nameRef.current?.focus();
  }, [custom]);
  const kindButton = (kind: ScenarioKindId, className: string) => {
    const info = scenarioKind(kind)!;
    const chosen = scenario?.kind === kind;
    return (
      <button key={kind} type="button" className={className + (chosen ? ' ob-chosen' : '')} aria-pressed={chosen} onClick={() => controller.chooseKind(kind)}>
        <span className="ob-kind-icon" aria-hidden="true">
          <svg viewBox="0 0 24 24" width="20" height="20" fill="currentColor">
            <path d={KIND_ICONS[kind]} />
          </svg>
        </span>
        <span className="ob-kind-text">
          <span className="ob-kind-name">{info.name}</span>
          {kind !== 'custom' && <span className="ob-kind-description">{info.description}</span>}
        </span>
        {chosen && (
          <span className="ob-check" aria-hidden="true">
            ✓
          </span>
        )}
      </button>
    );
  };
  const footnote = (
    <p className="ob-footnote">
      Начнём с одного сценария.
      <br />
      Другие можно добавить позже, со своим стилем.
    </p>
  );
  return (
    <>
      <div className="st-scroll ob-body">
        <BrandMark tagline />
        <h1 className="st-heading">С кем вы чаще переписываетесь?</h1>
        <p className="st-lead">Подберём ответ для вашей переписки.</p>
        <div className="ob-kinds" role="group" aria-label="С кем вы переписываетесь">
          {offeredKinds(SCENARIO_KINDS).map((kind) => kindButton(kind, 'ob-kind'))}
        </div>
        {kindButton('custom', 'ob-kind ob-kind-custom')}
        {custom && scenario && (
          <input
            ref={nameRef}
            className="ob-input"
            aria-label="Название сценария"
            maxLength={SCENARIO_NAME_LIMIT}
            placeholder="Например, с партнёрами"
            value={scenario.name === CUSTOM_DEFAULT_NAME ? '' : scenario.name}
            onChange={(e) => controller.rename(e.currentTarget.value.slice(0, SCENARIO_NAME_LIMIT))}
          />
        )}
      </div>
      <StepFooter message={state.message} note={footnote} progress={progress}>
        <button type="button" className="st-text-button" onClick={controller.tryNow}>
          Сразу попробовать
        </button>
        <button type="button" className="st-primary" disabled={!usableScenario(scenario)} onClick={controller.goalNext}>
          Подобрать стиль <span aria-hidden="true">→</span>
        </button>
      </StepFooter>
    </>
  );
}
