// The second step: the manner of the chosen scenario and the user's own wishes, saved with every change.
import { useState, type ReactNode } from 'react';
import { SCENARIO_INSTRUCTIONS_LIMIT } from '../../../personal/scenarios';
import { BrandMark, VoiceChooser } from '../ui';
import type { OnboardingController, OnboardingState } from './controller';
import { StepFooter } from './StepFooter';

export default function VoiceStep({ state, controller, progress }: { state: OnboardingState; controller: OnboardingController; progress: ReactNode }) {
  const scenario = state.scenario ?? controller.fallback;
  const [wishesOpen, setWishesOpen] = useState(scenario.instructions !== '');
  return (
    <>
      <div className="st-scroll ob-body">
        <button type="button" className="st-text-button ob-back" onClick={() => controller.go('goal')}>
          ← Назад
        </button>
        <BrandMark />
        <p className="ob-overline">{scenario.name}</p>
        <h1 className="st-heading">Как вы пишете?</h1>
        <p className="st-lead">Подсказки подстроятся под вашу манеру.</p>
        <VoiceChooser kind={scenario.kind} voice={scenario.voice} onChange={(voice) => controller.changeVoice({ ...scenario, voice }, true)} />
        {wishesOpen ? (
          <label className="ob-wishes">
            <span>Свои пожелания к стилю</span>
            <input
              className="ob-input"
              maxLength={SCENARIO_INSTRUCTIONS_LIMIT}
              placeholder="Например, без эмодзи и всегда на вы"
              value={scenario.instructions}
              onChange={(e) => controller.changeVoice({ ...scenario, instructions: e.currentTarget.value.slice(0, SCENARIO_INSTRUCTIONS_LIMIT) }, false)}
            />
          </label>
        ) : (
          <button type="button" className="st-text-button ob-wishes-open" onClick={() => setWishesOpen(true)}>
            <span aria-hidden="true">+</span> Свои пожелания
          </button>
        )}
      </div>
      <StepFooter message={state.message} note={<p className="ob-footnote">Стиль можно поменять в любой момент.</p>} progress={progress}>
        <button type="button" className="st-primary" onClick={controller.voiceNext}>
          Попробовать в чате <span aria-hidden="true">→</span>
        </button>
      </StepFooter>
    </>
  );
}
