// The block "Знания компании": a product knowledge package for a support or sales scenario, built
// from documents and public links, pasted as JSON or handed over by a coding assistant through
// the local MCP server, reviewed before it is stored.
import { useEffect, useId, useRef } from 'react';
import { LINK_FIELD_LIMIT, previewOf } from '../../../knowledge/import';
import { detectPlatform, type Platform } from '../../../platform';
import { KNOWLEDGE_PROMPT } from '../../../service/supportBrainSetup';
import { ImportStore, KnowledgeStore, type ImportState, type KnowledgeState } from '../../../settings/knowledgeStore';
import { countLine } from '../../../settings/knowledgeView';
import { Group, Row, Switch } from '../ui';
import { useStore } from './useStore';

/** Where and how uv is installed for the MCP server: PowerShell on Windows, a terminal elsewhere. */
export function uvInstall(platform: Platform = detectPlatform()): { where: string; command: string; into: string } {
  return platform === 'linux'
    ? { where: 'в терминале', command: 'curl -LsSf https://astral.sh/uv/install.sh | sh', into: 'в терминал' }
    : { where: 'в PowerShell', command: 'winget install --id=astral-sh.uv -e', into: 'в PowerShell' };
}
const UV_INSTALL = uvInstall();

export default function KnowledgeBlock({ scenarioId: bound }: { scenarioId?: string }) {
  const [state, store] = useStore(() => new KnowledgeStore(bound));
  const { chosen, scenarioId, scenarios, entry, candidate, panel, review, status, error, pending } = state;
  const name = scenarios.find((s) => s.id === scenarioId)?.name ?? 'удалённый сценарий';
  return (
    <Group title="Знания компании">
      <div data-block="knowledge">
        <Row
          label={entry?.brain.product ?? 'Ответы по вашей документации'}
          stacked
          sub="Подключите инструкции, FAQ и условия компании. Vuvodidizo найдёт подходящие фрагменты для ответа в выбранном сценарии."
        />
        {bound === undefined && (
          <Row
            label="Сценарий базы знаний"
            htmlFor="knowledge-scenario"
            control={
              <select
                id="knowledge-scenario"
                value={chosen}
                onChange={(e) => store.choose(e.currentTarget.value)}
              >
                <option value="">Новый сценарий поддержки</option>
                {scenarios.map((s) => (
                  <option key={s.id} value={s.id}>
                    {s.name}
                  </option>
                ))}
              </select>
            }
          />
        )}
        {entry && (
          <div className="st-knowledge-stored">
            <label className="st-check">
              <Switch checked={entry.enabled} onChange={(on) => store.setEnabled(on)} label={'Использовать в сценарии «' + name + '»'} />
              {' Использовать в сценарии «' + name + '»'}
            </label>
            <p className="st-muted">{countLine(entry.brain)}</p>
            <button type="button" className="st-text-button" onClick={() => store.editStored()}>
              Посмотреть и изменить
            </button>
            <button type="button" className="st-text-button st-danger" onClick={() => store.deleteStored()}>
              Удалить знания
            </button>
          </div>
        )}
        {candidate && candidate.scenarioId === scenarioId && (
          <div className="st-candidate">
            <h3 className="st-subheading">Vuvodidizo может учиться на ваших правках</h3>
            <p>{candidate.question}</p>
            <p>
              <b>{candidate.answer}</b>
            </p>
            <p className="st-muted">Сохранить исправленный ответ как пример для этого продукта? Конкретные цены и сроки из примера не станут фактами.</p>
            <button type="button" className="st-secondary" onClick={() => store.acceptCorrection()}>
              Запомнить пример
            </button>
            <button type="button" className="st-text-button" onClick={() => store.discardCorrection()}>
              Пропустить
            </button>
          </div>
        )}
        <button type="button" className="st-secondary" aria-expanded={panel} onClick={() => store.togglePanel()}>
          {panel ? 'Закрыть импорт' : entry ? 'Добавить документы или ссылки' : 'Подключить знания компании'}
        </button>
        {pending && (
          <div className="st-actions">
            <button type="button" className="st-secondary" onClick={() => store.reviewPending()}>
              Проверить пакет от Claude
            </button>
            <button type="button" className="st-text-button" onClick={() => store.rejectPending()}>
              Отклонить пакет
            </button>
          </div>
        )}
        {panel && (
          <ImportPanel block={store} json={state.json} />
        )}
        {review && (
          <ReviewPanel state={state} store={store} />
        )}
        {status && <p className="st-hint" role="status">{status}</p>}
        {error && <p className="st-error" role="alert">{error}</p>}
      </div>
    </Group>
  );
}

function ReviewPanel({ state, store }: { state: KnowledgeState; store: KnowledgeStore }) {
  const { review, target, scenarios } = state;
  const bound = store.bound;
  const id = useId();
  if (!review) return null;
  const { brain } = review;
  const drop = <K extends 'rules' | 'facts' | 'examples'>(key: K, index: number) =>
    store.changeReview({ ...brain, [key]: brain[key].filter((_, i) => i !== index) });
  return (
    <div className="st-review" data-review="knowledge">
      <h3 className="st-subheading">{'Проверьте знания: ' + brain.product}</h3>
      <p>{brain.style}</p>
      <p className="st-muted">Проверьте факты и источники. Уберите лишнее перед включением. Изменить текст можно в JSON выше.</p>
      <h4>Правила ответов</h4>
      <ul>
        {brain.rules.map((rule, i) => (
          <li key={i}>
            {rule}{' '}
            <button type="button" className="st-text-button" onClick={() => drop('rules', i)}>
              Убрать
            </button>
          </li>
        ))}
      </ul>
      <h4>Фрагменты и факты о продукте</h4>
      <ul data-list="facts">
        {brain.facts.map((fact, i) => (
          <li key={i}>
            <b>{fact.topic}</b> {fact.text} <span className="st-muted">{'Источник: ' + fact.source}</span>{' '}
            <button type="button" className="st-text-button" onClick={() => drop('facts', i)}>
              Убрать
            </button>
          </li>
        ))}
      </ul>
      <h4>Примеры ответов</h4>
      <ul>
        {brain.examples.map((example, i) => (
          <li key={i}>
            {example.question} <b>{example.answer}</b>{' '}
            <button type="button" className="st-text-button" onClick={() => drop('examples', i)}>
              Убрать
            </button>
          </li>
        ))}
      </ul>
      <div className="st-field">
        <label htmlFor={id + 'knowledge-target'}>Использовать только в сценарии</label>
        <select id={id + 'knowledge-target'} value={bound ?? target} disabled={bound !== undefined} onChange={(e) => store.setTarget(e.currentTarget.value)}>
          <option value="">Создать сценарий для этого продукта</option>
          {scenarios.map((s) => (
            <option key={s.id} value={s.id}>
              {s.name}
            </option>
          ))}
        </select>
      </div>
      <p className="st-muted">Пакет хранится на этом компьютере. При генерации на сервер уходят правила, стиль и до четырёх подходящих фактов с одним примером. Остальная база остаётся локально.</p>
      <button type="button" className="st-primary" disabled={brain.facts.length === 0} onClick={() => store.confirm()}>
        Подтвердить знания и включить
      </button>
    </div>
  );
}

function ImportPanel({ block, json }: { block: KnowledgeStore; json: string }) {
  const [state, store] = useStore(() => new ImportStore(block));
  const { product, links, work, errors } = state;
  const busy = work !== '';
  // The block can be open in the scenario editor and in "Источники" at once.
  const id = useId();
  return (
    <div className="st-import" data-panel="knowledge-import">
      <div className="st-field">
        <label htmlFor={id + 'knowledge-product'}>Компания или продукт (обязательно)</label>
        <input id={id + 'knowledge-product'} maxLength={100} placeholder="Например, Облако CRM" value={product} onChange={(e) => store.setProduct(e.currentTarget.value)} />
      </div>
      <DocumentPicker busy={busy} store={store} />
      <div className="st-field">
        <label htmlFor={id + 'knowledge-links'} className="st-subheading">
          Публичные ссылки
        </label>
        <p className="st-muted">Google Docs, файлы Google Drive, опубликованные страницы Notion и сайты. По одной ссылке на строку. Ссылки загружает сервер Zarodezire без входа в аккаунт; закрытые страницы недоступны. Импортируется текущая версия страницы, без автоматической синхронизации.</p>
        <textarea
          id={id + 'knowledge-links'}
          rows={3}
          maxLength={LINK_FIELD_LIMIT}
          placeholder={'https://docs.google.com/document/d/…\nhttps://www.notion.so/…'}
          value={links}
          onChange={(e) => store.setLinks(e.currentTarget.value)}
        />
        <button
          type="button"
          className="st-secondary"
          disabled={links.trim() === '' || busy}
          onClick={() => store.takeLinks()}
        >
          Загрузить ссылки
        </button>
      </div>
      {work && work !== '…' && <p className="st-hint" role="status">{work}</p>}
      {errors.map((line, i) => (
        <p key={i} className="st-error">
          {line}
        </p>
      ))}
      <SourcesReady state={state} store={store} />
      <OtherWays id={id} state={state} store={store} json={json} block={block} />
    </div>
  );
}

function DocumentPicker({ busy, store }: { busy: boolean; store: ImportStore }) {
  const folderInput = useRef<HTMLInputElement>(null);
  useEffect(() => {
    folderInput.current?.setAttribute('webkitdirectory', '');
  }, []);
  const takeFiles = (input: HTMLInputElement) => {
    store.takeFiles(Array.from(input.files ?? []));
    input.value = '';
  };
  return (
    <div className="st-field">
      <span className="st-subheading">Документация компании</span>
      <p className="st-muted">FAQ, тарифы и инструкции: TXT, Markdown, CSV, HTML, PDF с текстом и DOCX. До 10 МБ на файл и 100 файлов за раз. Файлы читаются на устройстве.</p>
      <div className="st-actions">
        <label className={'st-secondary st-file-button' + (busy ? ' st-disabled' : '')}>
          Загрузить папку
          <input ref={folderInput} type="file" multiple hidden disabled={busy} onChange={(e) => takeFiles(e.currentTarget)} />
        </label>
        <label className={'st-secondary st-file-button' + (busy ? ' st-disabled' : '')}>
          Выбрать файлы
          <input
            type="file"
            multiple
            hidden
            disabled={busy}
            accept=".txt,.md,.markdown,.csv,.html,.htm,.pdf,.docx"
            data-input="knowledge-files"
            onChange={(e) => takeFiles(e.currentTarget)}
          />
        </label>
      </div>
    </div>
  );
}

function SourcesReady({ state, store }: { state: ImportState; store: ImportStore }) {
  const { sources, product, work } = state;
  const busy = work !== '';
  if (sources.length === 0) return null;
  return (
    <div className="st-sources" data-list="sources">
      <p>{'Готово к проверке: ' + sources.length + ' источников'}</p>
      {sources.map((document) => (
        <details key={document.source}>
          <summary>{document.source}</summary>
          <pre className="st-preview">{previewOf(document)}</pre>
          <button type="button" className="st-text-button" onClick={() => store.removeSource(document.source)}>
            Убрать источник
          </button>
        </details>
      ))}
      <p className="st-muted">Новые документы дополнят базу этого сценария. Повторный импорт источника заменит его прежний текст. Перед включением можно проверить все фрагменты.</p>
      {product.trim() === '' && <p className="st-muted">Укажите компанию или продукт в поле выше, чтобы перейти к проверке знаний.</p>}
      <button
        type="button"
        className="st-primary"
        disabled={busy || product.trim() === ''}
        onClick={() => store.review()}
      >
        Проверить и подключить
      </button>
    </div>
  );
}

function OtherWays({ id, state, store, json, block }: {
  id: string;
  state: ImportState;
  store: ImportStore;
  json: string;
  block: KnowledgeStore;
}) {
  const { mcp, copyNote } = state;
  return (
    <details className="st-more">
      <summary>Другие способы: Claude, MCP или JSON</summary>
      <details>
        <summary>Как подключить Claude — пошагово</summary>
        <p>В проекте или чате на сайте Claude:</p>
        <ol>
          <li>Скопируйте запрос кнопкой ниже и отправьте его в тот проект или разговор, где Claude знает продукт.</li>
          <li>Вставьте ответ JSON в поле ниже или импортируйте файл.</li>
          <li>Проверьте знания, подтвердите их и выберите сценарий продукта в меню •••.</li>
        </ol>
        <p>Для этого способа установка MCP не нужна.</p>
        <p>В Claude Code на этом компьютере через MCP:</p>
        <ol>
          <li>Установите uv {UV_INSTALL.where} командой <code>{UV_INSTALL.command}</code> и откройте новый терминал.</li>
          <li>Нажмите «Подготовить MCP» и скопируйте показанную команду {UV_INSTALL.into}.</li>
          <li>Перезапустите Claude Code, наберите <code>/mcp</code> и проверьте, что сервер «vantorelie» подключён.</li>
          <li>Отправьте запрос для обучения: Claude вызовет «publish_support_brain». Затем вернитесь сюда и нажмите «Проверить пакет от Claude».</li>
          <li>Подтвердите знания и выберите сценарий продукта в меню •••.</li>
        </ol>
      </details>
      <button
        type="button"
        className="st-secondary"
        disabled={mcp === 'running'}
        onClick={() => store.prepareMcp()}
      >
        {mcp === 'running' ? 'Готовлю MCP…' : 'Подготовить MCP'}
      </button>
      {mcp !== 'idle' && mcp !== 'running' && (
        <div>
          <pre className="st-preview">{mcp}</pre>
          <button type="button" className="st-secondary" onClick={() => void store.copyMcp()}>
            Скопировать команду MCP
          </button>
        </div>
      )}
      <p className="st-muted">Локальный MCP-сервер работает на этом компьютере и входит в приложение. Его зависимости uv загрузит при первом запуске.</p>
      <p className="st-muted">Отправьте запрос в проект или разговор Claude, где он знает ваш продукт. Затем вставьте JSON или выберите файл. Пакет от MCP появится здесь, когда вы вернётесь в это окно.</p>
      <button type="button" className="st-secondary" onClick={() => void store.copyPrompt()}>
        Скопировать запрос для Claude
      </button>
      <details>
        <summary>Запрос для обучения</summary>
        <pre className="st-preview">{KNOWLEDGE_PROMPT}</pre>
      </details>
      {copyNote && <p className="st-hint" role="status">{copyNote}</p>}
      <div className="st-field">
        <label htmlFor={id + 'knowledge-json'} className="st-subheading">
          JSON со знаниями
        </label>
        <textarea id={id + 'knowledge-json'} aria-label="Пакет знаний продукта" rows={5} maxLength={1_000_000} value={json} onChange={(e) => block.setJson(e.currentTarget.value)} />
      </div>
      <div className="st-actions">
        <label className="st-secondary st-file-button">
          Импорт JSON-файла
          <input
            type="file"
            accept=".json,application/json"
            hidden
            onChange={(e) => {
              const file = e.currentTarget.files?.[0];
              e.currentTarget.value = '';
              if (file) store.importJsonFile(file);
            }}
          />
        </label>
        <button type="button" className="st-secondary" disabled={json.trim() === ''} onClick={() => store.reviewJson()}>
          Проверить знания
        </button>
      </div>
    </details>
  );
}
