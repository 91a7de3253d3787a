// The summon hotkey chooser, shared by the tab "inline" (compact) and the onboarding's last step
// (full): the five choices, taken ones struck through, a recorder for an own shortcut, and the
// conflict with a way out.
import { useEffect, useRef } from 'react';
import { RECORDING_TEXT, conflictLine, isRecordedId, optionTexts, recordedLabel, takenText } from '../../../settings/hotkeyChooser';
import { HotkeyStore } from '../../../settings/hotkeyStore';
import { useStore } from './useStore';

export interface HotkeyChooserProps {
  /** Called with the new label after a hotkey was set. */
  onChanged?: (label: string) => void;
  /** The settings' small form: tooltips on taken chips, no list of taken choices, no hint line. */
  compact?: boolean;
  /** Only an active chooser records; deactivating it stops a recording. */
  active?: boolean;
}

export default function HotkeyChooser({ onChanged, compact = false, active = true }: HotkeyChooserProps) {
  const [{ info, taken, conflict, checking, recording, error }, store] = useStore(() => new HotkeyStore());
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    store.onChanged = onChanged;
  }, [store, onChanged]);

  useEffect(() => {
    if (!active) store.stopRecording();
  }, [store, active]);

  useEffect(() => {
    if (!recording) return;
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      store.recordKey(event);
    };
    const onPointer = (event: PointerEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) store.stopRecording();
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('pointerdown', onPointer, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('pointerdown', onPointer, true);
    };
  }, [store, recording]);

  if (!info) return null;
  const busy = checking !== null;
  const chip = (id: string, label: string) => {
    const by = taken.get(id);
    const isTaken = by !== undefined;
    return (
      <button
        key={id}
        type="button"
        aria-pressed={id === info.id}
        className={'st-chip' + (id === info.id ? ' st-chip-on' : '') + (isTaken ? ' st-chip-taken' : '')}
        title={compact && isTaken ? takenText(label, by) : undefined}
        disabled={busy}
        onClick={() => void store.choose(id)}
      >
        {checking === id ? 'Проверяю…' : label}
      </button>
    );
  };
  const others = compact ? [] : optionTexts(info.options, taken, conflict?.id ?? '');
  const hint = error || (recording ? RECORDING_TEXT : compact ? '' : 'Если по сочетанию открывается другое приложение (ChatGPT, Wispr Flow, Raycast), выберите или запишите другое.');

  return (
    <div className={'st-hotkeys' + (compact ? ' st-hotkeys-compact' : '')} ref={root}>
      <div className="st-chips" role="group" aria-label="Сочетание клавиш">
        {info.options.map(([id, label]) => chip(id, label))}
        {isRecordedId(info.id) && chip(info.id, info.label || recordedLabel(info.id))}
        <button
          type="button"
          className={'st-chip' + (recording ? ' st-chip-recording' : '')}
          aria-pressed={recording}
          disabled={busy}
          onClick={() => store.toggleRecording()}
        >
          {recording ? 'Нажмите сочетание…' : 'Записать своё'}
        </button>
      </div>
      {others.map(([id, text]) => (
        <p key={id} className="st-taken-line">
          {text}
        </p>
      ))}
      {conflict && (
        <p className="st-conflict" role="status">
          {conflictLine(conflict)}{' '}
          {conflict.suggestion ? (
            <button type="button" className="st-text-button" onClick={() => void store.choose(conflict.suggestion![0])}>
              {'Поставить ' + conflict.suggestion[1]}
            </button>
          ) : (
            'Запишите своё сочетание.'
          )}
        </p>
      )}
      {hint && (
        <p className={error ? 'st-error' : 'st-hint'} role={error ? 'alert' : undefined}>
          {hint}
        </p>
      )}
    </div>
  );
}
