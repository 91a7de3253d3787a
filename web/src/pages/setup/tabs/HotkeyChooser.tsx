// The summon hotkey chooser, shared by the tab "inline" (compact) and the onboarding's last step
// (full): the five choices, taken ones struck through, a recorder for an own shortcut, and the
// conflict with a way out.
import { useCallback, useEffect, useRef, useState } from 'react';
import { listen } from '../../../bridge';
import type { HotkeyCheck, HotkeyInfo } from '../../../commands';
import { checkHotkey, loadHotkey, loadHotkeyConflict, loadSystemHotkeyConflicts, saveHotkey } from '../../../hotkeys';
import { track } from '../../../service/analytics';
import {
  RECORDING_TEXT,
  SET_FAILED_TEXT,
  conflictEvent,
  conflictLine,
  isRecordedId,
  optionTexts,
  readRecordedKey,
  recordedLabel,
  takenText,
  withCheck,
} from '../../../settings/hotkeyChooser';

export interface HotkeyChooserProps {
  /** Called with the new label after a hotkey was set. */
  onChanged?: (label: string) => void;
  /** The settings' small form: tooltips on taken chips, no list of taken choices, no hint line. */
  compact?: boolean;
  /** Only an active chooser records; deactivating it stops a recording. */
  active?: boolean;
}

export default function HotkeyChooser({ onChanged, compact = false, active = true }: HotkeyChooserProps) {
  const [info, setInfo] = useState<HotkeyInfo | null>(null);
  const [taken, setTaken] = useState<Map<string, string>>(new Map());
  const [conflict, setConflict] = useState<HotkeyCheck | null>(null);
  const [checking, setChecking] = useState<string | null>(null);
  const [recording, setRecording] = useState(false);
  const [error, setError] = useState('');
  const root = useRef<HTMLDivElement>(null);
  const infoRef = useRef(info);
  infoRef.current = info;
  const conflictRef = useRef(conflict);
  conflictRef.current = conflict;

  const seeCheck = useCallback((check: HotkeyCheck | null) => {
    setTaken((now) => withCheck(now, check));
  }, []);

  useEffect(() => {
    let live = true;
    void loadHotkey().then((answer) => live && answer && setInfo(answer));
    void loadSystemHotkeyConflicts().then((map) => live && setTaken((now) => new Map([...map, ...now])));
    void loadHotkeyConflict().then((check) => {
      if (!live || !check) return;
      seeCheck(check);
      if (check.free === false) setConflict(check);
    });
    const unlisten = listen<HotkeyCheck>('hotkey-conflict', (check) => {
      seeCheck(check);
      if (check && check.free === false) setConflict(check);
    });
    return () => {
      live = false;
      unlisten();
    };
  }, [seeCheck]);

  const choose = useCallback(
    async (id: string) => {
      const current = infoRef.current;
      if (current && id === current.id && conflictRef.current?.id !== id) return;
      setChecking(id);
      let check: HotkeyCheck | null = null;
      try {
        check = await checkHotkey(id);
      } catch {
        check = null;
      }
      seeCheck(check);
      if (check && check.free === false) {
        track('hotkey_conflict', conflictEvent(check));
        setConflict(check);
        setChecking(null);
        return;
      }
      try {
        const label = await saveHotkey(id);
        track('hotkey_changed', { hotkey: isRecordedId(id) ? 'custom' : id });
        setInfo((now) => (now ? { ...now, id, label } : { id, label, options: [] }));
        setError('');
        setConflict(null);
        onChanged?.(label);
      } catch {
        setError(SET_FAILED_TEXT);
      } finally {
        setChecking(null);
      }
    },
    [onChanged, seeCheck],
  );

  useEffect(() => {
    if (!active) setRecording(false);
  }, [active]);

  useEffect(() => {
    if (!recording) return;
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      const step = readRecordedKey(event);
      if (step.kind === 'ignore') return;
      if (step.kind === 'cancel') {
        setRecording(false);
        setError('');
      } else if (step.kind === 'error') {
        setError(step.text);
      } else {
        setRecording(false);
        setError('');
        void choose(step.id);
      }
    };
    const onPointer = (event: PointerEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setRecording(false);
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('pointerdown', onPointer, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('pointerdown', onPointer, true);
    };
  }, [recording, choose]);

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
        onClick={() => void choose(id)}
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
          onClick={() => {
            setError('');
            setRecording((on) => !on);
          }}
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
            <button type="button" className="st-text-button" onClick={() => void choose(conflict.suggestion![0])}>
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
