// The page "history" of the settings window: past answers of the pop-up of variants, with search,
// copying, the recording switch and clearing.
import { entryMeta, historyLead, ownText } from '../../../settings/historyView';
import { HistoryStore } from '../../../settings/historyStore';
import type { HistoryPageProps } from '../tabProps';
import { useStore } from './useStore';
import './tabs.css';

export default function HistoryPage({ onBack }: HistoryPageProps) {
  const [{ entries, recording, query, copy, confirmClear }, store] = useStore(() => new HistoryStore());

  const copyButton = (key: string, text: string, name: string) => {
    const shown = copy?.key === key ? (copy.ok ? 'Скопировано' : 'Не скопировано') : 'Копировать';
    return (
      <button type="button" className="st-text-button st-copy" aria-label={`${shown}: ${name}`} onClick={() => void store.copyText(key, text)}>
        {shown}
      </button>
    );
  };

  const shown = store.shown();
  const rows = store.rows();

  return (
    <div className="st-page st-history">
      <div className="st-scroll">
        <h1 className="st-heading">История ответов</h1>
        <p className="st-lead">{historyLead(entries)}</p>
        {!recording && <p className="st-notice">История выключена: новые ответы сюда не сохраняются.</p>}
        {copy && !copy.ok && (
          <p className="st-error" role="alert">
            Не удалось скопировать: нет доступа к буферу обмена. Выделите текст и скопируйте его вручную.
          </p>
        )}
        {entries.length > 0 && (
          <div className="st-history-search">
            <label htmlFor="history-search">Поиск по истории</label>
            <input
              id="history-search"
              type="search"
              placeholder="Поиск по сообщениям, черновикам и ответам"
              value={query}
              onChange={(e) => store.setQuery(e.currentTarget.value)}
            />
          </div>
        )}
        {entries.length > 0 && shown.length === 0 && <p className="st-empty">Ничего не нашли.</p>}
        <div className="st-history-list">
          {rows.map(({ entry, heading }) => {
            const own = ownText(entry);
            return (
              <div key={entry.id}>
                {heading && <h2 className="st-day">{heading}</h2>}
                <article className="st-history-entry" data-entry={entry.id}>
                  <div className="st-history-meta">
                    <span>{entryMeta(entry)}</span>
                    <button
                      type="button"
                      className="st-icon-button"
                      aria-label="Удалить из истории"
                      title="Удалить из истории"
                      onClick={() => store.remove(entry.id)}
                    >
                      ×
                    </button>
                  </div>
                  <p className="st-history-context">{entry.context}</p>
                  {entry.draft && <p className="st-history-draft">{'Ваш черновик: ' + entry.draft}</p>}
                  <ol className="st-history-variants">
                    {entry.variants.map((text, index) => (
                      <li key={index} className={entry.picked === index ? 'st-picked' : undefined}>
                        <span>{text}</span>
                        {copyButton(`${entry.id}:${index}`, text, `ответ ${index + 1}`)}
                      </li>
                    ))}
                    {own !== null && (
                      <li value={4} className="st-picked">
                        <span>{own}</span>
                        {copyButton(`${entry.id}:own`, own, 'ваш текст')}
                      </li>
                    )}
                  </ol>
                  {typeof entry.picked !== 'number' && <p className="st-muted">Ответ не выбрали</p>}
                </article>
              </div>
            );
          })}
        </div>
        <label className="st-check">
          <input
            type="checkbox"
            checked={recording}
            onChange={(e) => store.setRecording(e.currentTarget.checked)}
          />
          Сохранять историю
        </label>
      </div>
      <footer className="st-footer">
        <button
          type="button"
          className="st-secondary"
          disabled={entries.length === 0}
          onClick={() => store.clear()}
        >
          {confirmClear ? 'Точно удалить всё?' : 'Очистить историю'}
        </button>
        <button type="button" className="st-primary" onClick={onBack}>
          К настройкам
        </button>
      </footer>
    </div>
  );
}
