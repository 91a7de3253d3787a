// The first-run guide: with whom the user writes, in which manner, a try in the training chat, the
// access step and the finish. In the access-only mode it opens at the access step. The guide's
// state lives in its controller; the steps are views over it.
import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import type { Role } from '../../../personal/profile';
import TrainingChat from '../training/TrainingChat';
import Access from './Access';
import { OnboardingController, readiness } from './controller';
import DoneStep from './DoneStep';
import GoalStep from './GoalStep';
import { Progress } from './StepFooter';
import VoiceStep from './VoiceStep';
import './onboarding.css';

export interface OnboardingProps {
  accessOnly: boolean;
  roles: readonly Role[];
  onFinish: (autostart: boolean | null) => Promise<void>;
}

export default function Onboarding({ accessOnly, roles, onFinish }: OnboardingProps) {
  const [controller] = useState(() => new OnboardingController(accessOnly));
  useEffect(() => {
    controller.start();
    return () => controller.stop();
  }, [controller]);
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  const step = state.step;

  // Every later step's content takes the focus.
  const contentRef = useRef<HTMLDivElement>(null);
  const firstStep = useRef(true);
  useEffect(() => {
    if (firstStep.current) {
      firstStep.current = false;
      return;
    }
    contentRef.current?.focus();
  }, [step]);

  const progress = <Progress step={step} clickable={!accessOnly} onPick={controller.pickStep} />;

  let body: ReactNode;
  switch (step) {
    case 'goal':
      body = <GoalStep state={state} controller={controller} progress={progress} />;
      break;
    case 'voice':
      body = <VoiceStep state={state} controller={controller} progress={progress} />;
      break;
    case 'try':
      body = (
        <TrainingChat
          scenario={controller.trainingScenario(state)}
          roleId={controller.trainingRole(roles)}
          progress={progress}
          onBack={controller.tryBack}
          onNext={() => controller.go('access')}
        />
      );
      break;
    case 'access':
      body = (
        <Access
          permissions={state.permissions}
          failed={state.permFailed}
          hotkeyLabel={state.hotkeyLabel}
          inline={readiness(state).inline}
          message={state.message}
          progress={progress}
          onBack={() => controller.go('try')}
          onNext={() => controller.go('done')}
          onRecheck={() => void controller.recheck()}
        />
      );
      break;
    case 'done':
      body = <DoneStep state={state} controller={controller} progress={progress} onFinish={onFinish} />;
      break;
  }

  return (
    <div className="st-page ob" data-step={step} ref={contentRef} tabIndex={-1}>
      {body}
    </div>
  );
}
