// Hint button beside selected text ("selection-hint"); placeholder until the hint is built.
import '../../styles.css';

export default function SelectionHint() {
  return <main data-page="selection-hint" />;
}
