// The summon hotkey chooser, shared by the tab "inline" and the onboarding's last step.
import { useEffect, useState } from 'react';
import { invokeCommand, type HotkeyInfo } from '../../../commands';

export interface HotkeyChooserProps {
  /** Called with the new label after a hotkey was set. */
  onChanged?: (label: string) => void;
}

export default function HotkeyChooser({ onChanged }: HotkeyChooserProps) {
  const [info, setInfo] = useState<HotkeyInfo | null>(null);
  useEffect(() => {
    invokeCommand('get_hotkey').then(setInfo, () => undefined);
  }, []);
  if (!info) return null;
  return (
    <div className="st-hotkeys" role="radiogroup" aria-label="Сочетание клавиш">
      {info.options.map(([id, label]) => (
        <button
          key={id}
          type="button"
          role="radio"
          aria-checked={id === info.id}
          className={'st-chip' + (id === info.id ? ' st-chip-on' : '')}
          onClick={() => {
            invokeCommand('set_hotkey', { id }).then(
              (newLabel) => {
                setInfo({ ...info, id, label: newLabel });
                onChanged?.(newLabel);
              },
              () => undefined,
            );
          }}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
