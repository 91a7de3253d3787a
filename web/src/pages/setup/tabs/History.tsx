// The page "history" of the settings window: past answers of the pop-up of variants, with search,
// copying, the recording switch and clearing.
import { useCallback, useEffect, useRef, useState } from 'react';
import { onFocusChanged } from '../../../bridge';
import { clearHistory, deleteHistoryEntry, historyOn, loadHistory, setHistoryOn, type HistoryEntry } from '../../../personal/history';
import { entryMeta, historyLead, matchesQuery, ownText, withDayHeadings } from '../../../settings/historyView';
import type { HistoryPageProps } from '../tabProps';
import './tabs.css';

const COPIED_MS = 1_200;
const NOT_COPIED_MS = 4_000;

export default function HistoryPage({ onBack }: HistoryPageProps) {
  const [entries, setEntries] = useState<HistoryEntry[]>(loadHistory);
  const [recording, setRecording] = useState(historyOn);
  const [query, setQuery] = useState('');
  const [copy, setCopy] = useState<{ key: string; ok: boolean } | null>(null);
  const [confirmClear, setConfirmClear] = useState(false);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const reload = useCallback(() => {
    setEntries(loadHistory());
    setRecording(historyOn());
  }, []);

  useEffect(() => {
    const onStorage = () => reload();
    window.addEventListener('storage', onStorage);
    const unlisten = onFocusChanged((focused) => focused && reload());
    return () => {
      window.removeEventListener('storage', onStorage);
      unlisten();
      if (copyTimer.current) clearTimeout(copyTimer.current);
    };
  }, [reload]);

  const copyText = async (key: string, text: string) => {
    let ok = true;
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      ok = false;
    }
    setCopy({ key, ok });
    if (copyTimer.current) clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => setCopy((now) => (now?.key === key ? null : now)), ok ? COPIED_MS : NOT_COPIED_MS);
  };

  const copyButton = (key: string, text: string, name: string) => {
    const shown = copy?.key === key ? (copy.ok ? 'Скопировано' : 'Не скопировано') : 'Копировать';
    return (
      <button type="button" className="st-text-button st-copy" aria-label={`${shown}: ${name}`} onClick={() => void copyText(key, text)}>
        {shown}
      </button>
    );
  };

  const shown = entries.filter((entry) => matchesQuery(entry, query));
  const rows = withDayHeadings(shown, Date.now());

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
              onChange={(e) => setQuery(e.currentTarget.value)}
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
                      onClick={() => {
                        deleteHistoryEntry(entry.id);
                        reload();
                      }}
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
            onChange={(e) => {
              setHistoryOn(e.currentTarget.checked);
              setRecording(e.currentTarget.checked);
            }}
          />
          Сохранять историю
        </label>
      </div>
      <footer className="st-footer">
        <button
          type="button"
          className="st-secondary"
          disabled={entries.length === 0}
          onClick={() => {
            if (!confirmClear) {
              setConfirmClear(true);
              return;
            }
            clearHistory();
            setConfirmClear(false);
            reload();
          }}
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
