// The voice chooser of a writing scenario, shared by the onboarding and the scenario editor: a
// preview of the kind's sample dialogue with the reply in the chosen voice, and the three voices as
// a radio group whose arrow keys move the choice, wrapping around.
import { useRef, type KeyboardEvent } from 'react';
import type { ScenarioKindId } from '../../../personal/scenarios';
import { TRAINING_DIALOGUES } from '../../../personal/training';
import { VOICES, applyVoice, type VoiceId } from '../../../personal/voice';

export interface VoiceChooserProps {
  /** The scenario's kind, whose sample dialogue the preview shows. */
  kind: ScenarioKindId;
  voice: VoiceId;
  /** Called only with a voice other than the current one. */
  onChange: (voice: VoiceId) => void;
}

/** The reply with its first letter and a final full stop marked, so that the voices differ visibly. */
function MarkedReply({ text }: { text: string }) {
  const chars = [...text];
  const first = chars[0] ?? '';
  const stop = chars.length > 1 && chars[chars.length - 1] === '.';
  const middle = chars.slice(1, stop ? -1 : undefined).join('');
  return (
    <>
      <mark className="ob-mark">{first}</mark>
      {middle}
      {stop && <mark className="ob-mark">.</mark>}
    </>
  );
}

export function VoiceChooser({ kind, voice, onChange }: VoiceChooserProps) {
  const radios = useRef(new Map<VoiceId, HTMLButtonElement>());
  const dialogue = TRAINING_DIALOGUES[kind];
  const choose = (next: VoiceId, focus = false) => {
    if (next !== voice) onChange(next);
    if (focus) radios.current.get(next)?.focus();
  };
  const onKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const step = event.key === 'ArrowDown' || event.key === 'ArrowRight' ? 1 : event.key === 'ArrowUp' || event.key === 'ArrowLeft' ? -1 : 0;
    if (!step) return;
    event.preventDefault();
    const at = VOICES.findIndex((v) => v.id === voice);
    choose(VOICES[(at + step + VOICES.length) % VOICES.length].id, true);
  };
  return (
    <>
      <div className="ob-preview" aria-hidden="true">
        <div className="ob-preview-in">{dialogue.message}</div>
        <div className="ob-preview-out">
          <MarkedReply text={applyVoice(dialogue.turn.replies[0], voice)} />
        </div>
      </div>
      <div className="ob-voices" role="radiogroup" aria-label="Стиль сценария" onKeyDown={onKey}>
        {VOICES.map((option) => {
          const checked = option.id === voice;
          return (
            <button
              key={option.id}
              ref={(el) => {
                if (el) radios.current.set(option.id, el);
                else radios.current.delete(option.id);
              }}
              type="button"
              role="radio"
              aria-checked={checked}
              tabIndex={checked ? 0 : -1}
              className={'ob-voice' + (checked ? ' ob-voice-on' : '')}
              onClick={() => choose(option.id)}
            >
              <span className="ob-radio" aria-hidden="true" />
              <span className="ob-voice-text">
                <span className="ob-voice-title">{option.title}</span>
                <span className="ob-voice-description">{option.description}</span>
              </span>
            </button>
          );
        })}
      </div>
    </>
  );
}
