// The settings tab "Источники": an imported Telegram chat, remembered facts with an import from
// another assistant, recent coding-assistant chats, the personal dictionary and company knowledge.
import { useState, type DragEvent } from 'react';
import { exportAuthors, readDroppedTelegramItem, readTelegramFile } from '../../../knowledge/telegram';
import { DICTIONARY_INPUT_LIMIT, addManualEntry, deleteEntry } from '../../../personal/dictionary';
import {
  FACT_EDIT_ERROR,
  FACT_TEXT_LIMIT,
  MEMORY_BUDGET,
  MEMORY_IMPORT_LIMIT,
  addFacts,
  editFact,
  removeFacts,
} from '../../../personal/memory';
import { aiChatsEnabled, setAiChatsEnabled } from '../../../service/chat-notes';
import { plural } from '../../../plural';
import { MemoryImportStore, MemoryStore, TelegramStore, dictionaryStore, usableCandidates } from '../../../settings/sourcesStore';
import type { TabProps } from '../tabProps';
import { Group, InfoTip, Row, Switch } from '../ui';
import { MESSAGE_FORMS } from './Answers';
import KnowledgeBlock from './Knowledge';
import { useStore } from './useStore';
import './tabs.css';

const messages = (n: number) => `${n} ${plural(n, MESSAGE_FORMS)}`;

const HOW_TO_EXPORT = (
  <>
    <p>Экспорт делается в Telegram Desktop с сайта мессенджера: откройте чат, нажмите ⋮ → «Экспорт истории чата» и выберите формат «Машиночитаемый JSON». Подойдёт и result.json полного экспорта.</p>
    <p>HTML-экспорт не подходит.</p>
  </>
);

function TelegramGroup() {
  const [{ stored, reading, fileName, error, parsed, author }, store] = useStore(() => new TelegramStore());
  const [dragging, setDragging] = useState(false);

  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setDragging(false);
    const item = e.dataTransfer.items?.[0];
    if (!item) return;
    store.take(item.getAsFile()?.name ?? '', readDroppedTelegramItem(item));
  };

  return (
    <Group title="Чаты Telegram" info="По желанию: дополнительный контекст и примеры вашей манеры письма. Без импорта ответы тоже работают.">
      <p className="st-muted">
        Экспорт делается в Telegram Desktop с сайта мессенджера: откройте чат, нажмите ⋮ → «Экспорт истории чата» и выберите формат JSON. Подойдёт и result.json полного экспорта.
      </p>
      <p className="st-muted">
        Экспорт хранится на этом компьютере. При запросе на сервер уходят до трёх подходящих выдержек и, вместе с примерами из профиля, до пяти коротких образцов вашей манеры письма. Ещё до 40 ваших сообщений уходят на сервер, когда составляем описание вашей манеры, и там не сохраняются.
      </p>
      {stored && (
        <Row
          label={'Добавлено: ' + messages(stored.messages.length)}
          sub={'Ваши подписаны как ' + stored.name}
          control={
            <button type="button" className="st-text-button" onClick={() => store.remove()}>
              Удалить импорт
            </button>
          }
        />
      )}
      <Row
        label="Файл экспорта"
        htmlFor="telegram-file"
        stacked
        control={
          <div
            className={'st-drop' + (dragging ? ' st-drop-over' : '')}
            onDragOver={(e) => {
              e.preventDefault();
              setDragging(true);
            }}
            onDragLeave={() => setDragging(false)}
            onDrop={onDrop}
          >
            <label className={'st-secondary st-file-button' + (reading ? ' st-disabled' : '')}>
              Выбрать файл
              <input
                id="telegram-file"
                type="file"
                hidden
                accept=".json,.html,application/json,text/html"
                disabled={reading}
                onChange={(e) => {
                  const file = e.currentTarget.files?.[0];
                  e.currentTarget.value = '';
                  if (file) store.take(file.name, readTelegramFile(file));
                }}
              />
            </label>{' '}
            <span className="st-muted">{fileName || 'или перетащите сюда result.json'}</span>{' '}
            <InfoTip label="Как экспортировать" text="Как экспортировать">
              {HOW_TO_EXPORT}
            </InfoTip>
          </div>
        }
      />
      {reading && <p className="st-hint">Читаю экспорт…</p>}
      {error && <p className="st-error" role="alert">{error}</p>}
      {parsed && parsed.length > 0 && (
        <>
          <Row
            label="Кто из участников вы?"
            htmlFor="telegram-author"
            sub={'Найдено: ' + parsed.length + '. Сохраним последние 1000. Для манеры письма возьмём только ваши. Обычно вы первый в списке.'}
            control={
              <select id="telegram-author" value={author} onChange={(e) => store.setAuthor(e.currentTarget.value)}>
                <option value="">Выберите себя</option>
                {exportAuthors(parsed).map((a) => (
                  <option key={a.id} value={a.id}>
                    {a.name + ' · ' + messages(a.count)}
                  </option>
                ))}
              </select>
            }
          />
          <div className="st-actions">
            <button type="button" className="st-secondary" onClick={() => store.cancel()}>
              Отмена
            </button>
            <button
              type="button"
              className="st-primary"
              disabled={!author}
              onClick={() => store.apply()}
            >
              Добавить для персонализации
            </button>
          </div>
        </>
      )}
    </Group>
  );
}

function FactRow({ id, text, manual }: { id: string; text: string; manual: boolean }) {
  const [editing, setEditing] = useState<string | null>(null);
  const [error, setError] = useState('');
  if (editing !== null) {
    return (
      <div className="st-fact st-fact-editing">
        <textarea rows={2} maxLength={FACT_TEXT_LIMIT} aria-label="Факт" value={editing} onChange={(e) => setEditing(e.currentTarget.value)} />
        <button type="button" className="st-secondary" onClick={() => { setEditing(null); setError(''); }}>
          Отмена
        </button>
        <button
          type="button"
          className="st-primary"
          onClick={() => {
            if (editFact(id, editing)) {
              setEditing(null);
              setError('');
            } else setError(FACT_EDIT_ERROR);
          }}
        >
          Сохранить
        </button>
        {error && <p className="st-error" role="alert">{error}</p>}
      </div>
    );
  }
  return (
    <div className="st-fact">
      <span>{text}</span>
      {manual && <span className="st-muted"> · добавлено вами</span>}{' '}
      <button type="button" className="st-text-button" onClick={() => setEditing(text)}>
        Изменить
      </button>
      <button type="button" className="st-icon-button" aria-label="Забыть факт" onClick={() => removeFacts((f) => f.id === id)}>
        ×
      </button>
    </div>
  );
}

function MemoryImport({ onClose }: { onClose: () => void }) {
  const [state, store] = useStore(() => new MemoryImportStore());
  const { copied, text, running, error, candidates } = state;
  const usable = usableCandidates(state);
  if (candidates) {
    return (
      <div className="st-memory-import">
        {candidates.map((c, i) => (
          <div key={i} className="st-candidate-fact">
            <input
              type="checkbox"
              aria-label={'Запомнить факт ' + (i + 1)}
              checked={c.ticked}
              onChange={(e) => store.changeCandidate(i, { ticked: e.currentTarget.checked })}
            />
            <textarea
              rows={2}
              maxLength={FACT_TEXT_LIMIT}
              value={c.text}
              onChange={(e) => store.changeCandidate(i, { text: e.currentTarget.value })}
            />
          </div>
        ))}
        <div className="st-actions">
          <button type="button" className="st-secondary" onClick={() => store.back()}>
            Назад
          </button>
          <button
            type="button"
            className="st-primary"
            disabled={usable.length === 0}
            onClick={() => {
              if (store.keep()) onClose();
            }}
          >
            {'Запомнить ' + usable.length}
          </button>
        </div>
      </div>
    );
  }
  return (
    <div className="st-memory-import">
      <p>1. Скопируйте запрос и отправьте его в ChatGPT или Claude.</p>
      <p>2. Вставьте ответ ниже. Перед сохранением покажем, что запомним.</p>
      <p className="st-muted">Для разбора текст и уже известные факты уходят на сервер, там они не сохраняются.</p>
      <button
        type="button"
        className="st-secondary"
        onClick={() => store.copyPrompt()}
      >
        {copied ? 'Скопировано' : 'Скопировать запрос'}
      </button>
      <textarea rows={4} maxLength={MEMORY_IMPORT_LIMIT} aria-label="Ответ ассистента" placeholder="Вставьте сюда ответ ChatGPT или Claude" value={text} onChange={(e) => store.setText(e.currentTarget.value)} />
      {error && <p className="st-error" role="alert">{error}</p>}
      <div className="st-actions">
        <button type="button" className="st-secondary" onClick={onClose}>
          Отмена
        </button>
        <button
          type="button"
          className="st-primary"
          disabled={running || text.trim() === ''}
          onClick={() => store.parse()}
        >
          {running ? 'Разбираем…' : 'Разобрать'}
        </button>
      </div>
    </div>
  );
}

function MemoryGroup() {
  const [{ facts, on }, store] = useStore(() => new MemoryStore());
  const [draft, setDraft] = useState('');
  const [importing, setImporting] = useState(false);
  const total = facts.reduce((sum, f) => sum + f.text.length, 0);
  const add = () => {
    if (addFacts([draft], 'manual') > 0) setDraft('');
  };
  return (
    <Group
      title="Память"
      info={
        <>
          <p>Короткие факты о вас, чтобы ответы не выдумывали: работа, проекты, договорённости, как вы общаетесь. Память хранится на этом компьютере.</p>
          <p>
            <b>В ответах.</b> С запросом на сервер уходят до трёх фактов, подходящих к сообщению.
          </p>
          <p>
            <b>Обучение.</b> Не чаще раза в 3 минуты, если в переписке есть ваши новые сообщения, Vuvodidizo отправляет на сервер эти сообщения, последние 8 сообщений переписки и уже известные факты. Сервер с помощью внешней языковой модели (GigaChat или запасной модели другого провайдера) находит новые и устаревшие факты и не сохраняет текст.
          </p>
        </>
      }
    >
      <Row label="Запоминать факты и учитывать их в ответах" htmlFor="memory-on" control={<Switch id="memory-on" checked={on} onChange={(next) => store.setOn(next)} />} />
      {facts.length === 0 ? (
        <Row label="Пока пусто" sub="Факты появятся, когда вы начнёте переписываться с Dirirazerod" />
      ) : (
        facts.map((f) => <FactRow key={f.id + f.text} id={f.id} text={f.text} manual={f.source === 'manual'} />)
      )}
      <Row
        label="Добавить факт"
        htmlFor="memory-add"
        stacked
        sub={`${total} из ${MEMORY_BUDGET} символов`}
        control={
          <AddLine
            id="memory-add"
            maxLength={FACT_TEXT_LIMIT}
            placeholder="Например: по пятницам не созваниваюсь"
            value={draft}
            onChange={setDraft}
            onAdd={add}
            button="Запомнить"
          />
        }
      />
      {importing ? (
        <MemoryImport onClose={() => setImporting(false)} />
      ) : (
        <button type="button" className="st-text-button" onClick={() => setImporting(true)}>
          Импорт из ChatGPT или Claude
        </button>
      )}
    </Group>
  );
}

function AiChatsGroup() {
  const [on, setOn] = useState(aiChatsEnabled);
  return (
    <Group title="Чаты с ассистентами">
      <Row
        label="Недавние чаты Claude и Codex"
        htmlFor="ai-chats"
        sub="Ищем на этом компьютере похожие разговоры за две недели"
        info="Подойдёт, если вы обсуждаете работу с Claude Code или Codex. Чаты читаются на этом компьютере, на сервер вместе с запросом уходят только пара выдержек, похожих на вопрос собеседника."
        control={
          <Switch
            id="ai-chats"
            checked={on}
            onChange={(next) => {
              setAiChatsEnabled(next);
              setOn(next);
            }}
          />
        }
      />
    </Group>
  );
}

function DictionaryGroup() {
  const [{ entries }] = useStore(dictionaryStore);
  const [draft, setDraft] = useState('');
  const add = () => {
    if (addManualEntry(draft)) setDraft('');
  };
  return (
    <Group title="Словарь" info="Имена, термины и слова, которые вы пишете по-своему. Хранится на этом компьютере.">
      <p className="st-muted">
        <b>Обучение.</b> Если после Tab вы поправите подсказку до отправки, Vuvodidizo запомнит правку: похожее слово (например, Алёна → Алина), регистр букв («chatgpt» → «ChatGPT») или новое имя и термин. Следующие подсказки будут написаны так же, а отправленный текст учит и манере: длине, точке в конце, эмодзи.
      </p>
      <p className="st-muted">
        <b>В ответах.</b> Замены применяются к подсказке на этом компьютере. Для генерации на сервер уходят список слов и короткие образцы вашего письма, в том числе из исправленных ответов. В диагностику текст правок не попадает.
      </p>
      {entries.length === 0 ? (
        <Row label="Пока пусто" sub="Слова появятся, когда вы поправите подсказку после Tab, или добавьте их сами" />
      ) : (
        entries.map((e) => (
          <div key={e.at + e.to} className="st-dictionary-entry">
            {e.from && (
              <>
                <span className="st-muted">{e.from}</span> →{' '}
              </>
            )}
            <span>{e.to}</span>
            {e.source === 'learned' ? (
              <>
                {' '}
                <span title="Выучено по вашим правкам">✨</span>
                {e.count > 1 && ' ×' + e.count}
              </>
            ) : (
              <span className="st-muted"> · добавлено вами</span>
            )}{' '}
            <button type="button" className="st-icon-button" aria-label="Удалить из словаря" onClick={() => deleteEntry(e.at, e.to)}>
              ×
            </button>
          </div>
        ))
      )}
      <Row
        label="Добавить слово"
        htmlFor="dictionary-add"
        stacked
        sub="Например, замена через стрелку: Алена → Алёна"
        control={
          <AddLine
            id="dictionary-add"
            maxLength={DICTIONARY_INPUT_LIMIT}
            placeholder="Например: n8n или чатгпт → ChatGPT"
            value={draft}
            onChange={setDraft}
            onAdd={add}
            button="Добавить"
          />
        }
      />
    </Group>
  );
}

export default function SourcesTab(_props: TabProps) {
  return (
    <>
      <TelegramGroup />
      <MemoryGroup />
      <AiChatsGroup />
      <DictionaryGroup />
      <KnowledgeBlock />
    </>
  );
}

interface AddLineProps {
  id: string;
  maxLength: number;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  onAdd: () => void;
  button: string;
}

/** One line to type an entry into, added with Enter or the button beside it. */
function AddLine({ id, maxLength, placeholder, value, onChange, onAdd, button }: AddLineProps) {
  return (
    <div className="st-inline-form">
      <input
        id={id}
        maxLength={maxLength}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            onAdd();
          }
        }}
      />
      <button type="button" className="st-secondary" onClick={onAdd}>
        {button}
      </button>
    </div>
  );
}
