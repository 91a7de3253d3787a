// One line of a settings card: the label (bound to its control when given an id), an optional
// explanation and sub-line, and the control on the right or, stacked, below the text.
import type { ReactNode } from 'react';
import { InfoTip } from './InfoTip';

export interface RowProps {
  label: ReactNode;
  /** The id of the control the label names. */
  htmlFor?: string;
  info?: ReactNode;
  sub?: ReactNode;
  control?: ReactNode;
  stacked?: boolean;
  className?: string;
}

export function Row({ label, htmlFor, info, sub, control, stacked, className }: RowProps) {
  const infoLabel = 'Подробнее: ' + (typeof label === 'string' ? label : '');
  return (
    <div className={'st-row' + (stacked ? ' st-row-stacked' : '') + (className ? ' ' + className : '')}>
      <div className="st-row-text">
        <div className="st-row-label">
          {htmlFor ? <label htmlFor={htmlFor}>{label}</label> : <span>{label}</span>}
          {info && <InfoTip label={infoLabel}>{info}</InfoTip>}
        </div>
        {sub && <div className="st-row-sub">{sub}</div>}
      </div>
      {control && <div className="st-row-control">{control}</div>}
    </div>
  );
}
