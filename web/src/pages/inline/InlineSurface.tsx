// Ghost-text surface ("inline-ghost") and its diagnostics panel ("inline-debug"); placeholder
// until the inline surface is built. The ghost text is drawn in Open Sans Regular.
import type { PageProps } from '../../router';
import './InlineSurface.css';

export default function InlineSurface({ label }: PageProps) {
  return <main data-page={label === 'inline-debug' ? 'inline-debug' : 'inline-ghost'} className="inline-surface" />;
}
