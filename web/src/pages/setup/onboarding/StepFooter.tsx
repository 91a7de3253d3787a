// The footer every onboarding step ends with: the step's message, an optional note, the progress
// bar and the step's buttons.
import type { ReactNode } from 'react';
import { STEPS, stepNumber, type StepId } from './state';

export interface StepFooterProps {
  message: string;
  /** What stands between the message and the progress bar: a footnote, the autostart box. */
  note?: ReactNode;
  progress: ReactNode;
  className?: string;
  children: ReactNode;
}

export function StepFooter({ message, note, progress, className, children }: StepFooterProps) {
  return (
    <footer className={'st-footer ob-footer' + (className ? ' ' + className : '')}>
      {message && (
        <p className="st-error ob-message" role="alert">
          {message}
        </p>
      )}
      {note}
      {progress}
      {children}
    </footer>
  );
}

export function Progress({ step, clickable, onPick }: { step: StepId; clickable: boolean; onPick: (step: StepId) => void }) {
  const at = stepNumber(step);
  const current = STEPS[at - 1];
  return (
    <nav className="ob-progress" aria-label={`Шаг ${at} из ${STEPS.length}: ${current.title}`}>
      {STEPS.map((s, i) => (
        <button
          key={s.id}
          type="button"
          className={'ob-progress-step' + (i + 1 < at ? ' ob-passed' : '') + (s.id === step ? ' ob-current' : '')}
          aria-label={`Шаг ${i + 1}: ${s.title}`}
          aria-current={s.id === step ? 'step' : undefined}
          disabled={!clickable}
          onClick={() => onPick(s.id)}
        >
          <span className="ob-progress-dot" aria-hidden="true" />
          <span className="ob-progress-title">{s.title}</span>
        </button>
      ))}
    </nav>
  );
}
