// An on/off control: a checkbox that presents itself as a switch.
export interface SwitchProps {
  id?: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  /** The accessible name when no label is bound through `id`. */
  label?: string;
}

export function Switch({ id, checked, onChange, disabled, label }: SwitchProps) {
  return (
    <input
      id={id}
      type="checkbox"
      role="switch"
      className="st-switch"
      checked={checked}
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onChange={(e) => onChange(e.currentTarget.checked)}
    />
  );
}
