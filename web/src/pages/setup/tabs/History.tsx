// The page "history" of the settings window: past answers of the pop-up of variants.
import type { HistoryPageProps } from '../tabProps';

export default function HistoryPage({ onBack }: HistoryPageProps) {
  return (
    <div className="st-page">
      <div className="st-scroll">
        <h1 className="st-heading">История ответов</h1>
      </div>
      <footer className="st-footer">
        <button type="button" className="st-primary" onClick={onBack}>
          К настройкам
        </button>
      </footer>
    </div>
  );
}
