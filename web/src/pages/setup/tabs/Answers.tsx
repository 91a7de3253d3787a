// The settings tab "Ответы": the correspondence scenarios and how the pop-up of variants looks and
// behaves (layout, default tone, own tones, answer count, pasting at once).
import { useEffect, useRef, useState } from 'react';
import { CUSTOM_TONE_LIMITS, customToneIdeas, customToneNameTaken, toneLabelsForRole, type AnswerMode } from '../../../personal/profile';
import {
  SCENARIO_INSTRUCTIONS_LIMIT,
  SCENARIO_KINDS,
  SCENARIO_NAME_LIMIT,
  SCENARIO_NAME_TAKEN,
  profileWithScenario,
  scenarioNameTaken,
  type ScenarioKindId,
} from '../../../personal/scenarios';
import { VOICES } from '../../../personal/voice';
import { POPUP_LOOKS, readPopupLook, setPopupLook, variantKeyLabel, type PopupLook } from '../../../pages/popup/look';
import { plural } from '../../../plural';
import { AnswerOptionsStore, OwnTonesStore, ScenariosStore, type ScenariosState } from '../../../settings/answersStore';
import { DefaultToneStore } from '../../../settings/defaultToneStore';
import type { TabProps } from '../tabProps';
import { Group, InfoTip, Row, Switch, VoiceChooser } from '../ui';
import KnowledgeBlock from './Knowledge';
import { useStore } from './useStore';
import './tabs.css';

const KNOWLEDGE_KINDS: readonly string[] = ['clients', 'support', 'sales'];
const BUILTIN_TONES: ReadonlyArray<[string, string]> = [
  ['confident', 'Уверенно'], ['calm', 'Спокойно'], ['short', 'Коротко'], ['humor', 'С юмором'], ['flirt', 'Флирт'], ['work', 'Рабочий'],
];
export const MESSAGE_FORMS = ['сообщение', 'сообщения', 'сообщений'] as const;

function KindCards({ onChoose }: { onChoose: (kind: ScenarioKindId) => void }) {
  const cards = SCENARIO_KINDS.filter((k) => k.id !== 'custom' && k.id !== 'clients');
  return (
    <div className="st-kind-cards" role="group" aria-label="Тип сценария">
      {cards.map((kind) => (
        <button key={kind.id} type="button" className="st-kind-card" data-kind={kind.id} onClick={() => onChoose(kind.id)}>
          <b>{kind.name}</b>
          <span>{kind.description}</span>
        </button>
      ))}
      <button type="button" className="st-kind-card" data-kind="custom" onClick={() => onChoose('custom')}>
        <b>Свой сценарий</b>
        <span>{SCENARIO_KINDS.find((k) => k.id === 'custom')?.description}</span>
      </button>
    </div>
  );
}

function ScenarioEditor({ state, store }: { state: ScenariosState; store: ScenariosStore }) {
  const { draft, active, editorError: error, asking } = state;
  if (!draft) return null;
  const { scenario, stored } = draft;
  const onChange = (next: typeof scenario) => store.change(next);
  const taken = scenarioNameTaken(scenario.name, scenario.id);
  const blank = scenario.name.trim() === '';
  const isActive = stored && active === scenario.id;
  return (
    <div className="st-editor" data-editor="scenario">
      <div className="st-field">
        <label htmlFor="scenario-name">Название</label>
        <input
          id="scenario-name"
          maxLength={SCENARIO_NAME_LIMIT}
          value={scenario.name}
          aria-invalid={taken || undefined}
          onChange={(e) => onChange({ ...scenario, name: e.currentTarget.value })}
        />
        {taken && <p className="st-error">{SCENARIO_NAME_TAKEN}</p>}
      </div>
      <VoiceChooser kind={scenario.kind} voice={scenario.voice} onChange={(voice) => onChange({ ...scenario, voice })} />
      <div className="st-field">
        <label htmlFor="scenario-instructions">Свои пожелания</label>
        <input
          id="scenario-instructions"
          maxLength={SCENARIO_INSTRUCTIONS_LIMIT}
          placeholder="Например, без эмодзи и всегда на вы"
          value={scenario.instructions}
          onChange={(e) => onChange({ ...scenario, instructions: e.currentTarget.value })}
        />
      </div>
      {error && <p className="st-error" role="alert">{error}</p>}
      <div className="st-actions">
        <button type="button" className="st-secondary" onClick={() => store.close()}>
          Отмена
        </button>
        <button type="button" className="st-primary" disabled={blank || taken} onClick={() => store.save()}>
          Сохранить
        </button>
      </div>
      {stored && !asking && (
        <button type="button" className="st-text-button st-danger" onClick={() => store.ask(true)}>
          Удалить сценарий
        </button>
      )}
      {stored && asking && (
        <div className="st-confirm" role="alertdialog" aria-label="Удалить сценарий">
          <p>{'Удалить сценарий «' + scenario.name + '»?' + (isActive ? ' Следующие ответы пойдут по общему профилю.' : '')}</p>
          <button type="button" className="st-secondary" onClick={() => store.ask(false)}>
            Не удалять
          </button>
          <button
            type="button"
            className="st-primary st-danger"
            onClick={() => store.delete()}
          >
            Удалить
          </button>
        </div>
      )}
      {stored && KNOWLEDGE_KINDS.includes(scenario.kind) && <KnowledgeBlock scenarioId={scenario.id} />}
    </div>
  );
}

function ScenariosGroup({ newScenarioCount, state, store }: { newScenarioCount: number; state: ScenariosState; store: ScenariosStore }) {
  const { scenarios, active, draft, choosingKind, status } = state;
  const group = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!store.requestNew(newScenarioCount)) return;
    requestAnimationFrame(() => {
      group.current?.scrollIntoView({ block: 'start' });
      group.current?.querySelector<HTMLElement>('.st-kind-card')?.focus();
    });
  }, [store, newScenarioCount]);

  return (
    <section className="st-group" aria-label="Сценарии общения" ref={group}>
      <div className="st-group-head">
        <h2 className="st-group-title">Сценарии</h2>
        <InfoTip label="Подробнее: Сценарии">
          <p>Сценарий - с кем вы переписываетесь и в каком стиле. Выбранный сценарий действует в окне вариантов и в автоподсказках.</p>
          <p>Без сценария ответы строятся по общему профилю из вкладки «О вас».</p>
        </InfoTip>
        <button type="button" className="st-text-button st-group-action" onClick={() => store.openNew()}>
          + Добавить сценарий
        </button>
      </div>
      <div className="st-card">
        <Row
          label="Сейчас отвечаю"
          htmlFor="active-scenario"
          control={
            <select id="active-scenario" value={active} onChange={(e) => store.setActive(e.currentTarget.value)}>
              <option value="">Общий профиль</option>
              {scenarios.map((s) => (
                <option key={s.id} value={s.id}>
                  {s.name}
                </option>
              ))}
            </select>
          }
        />
        <ul className="st-scenario-list">
          {scenarios.map((s) => (
            <li key={s.id} data-scenario={s.id}>
              <span className="st-scenario-name">{s.name}</span>
              <span className="st-muted">{VOICES.find((v) => v.id === s.voice)?.name}</span>
              {s.id === active && (
                <span className="st-check-mark" title="Сейчас выбран" aria-label="Сейчас выбран">
                  ✓
                </span>
              )}
              <button
                type="button"
                className="st-text-button"
                aria-label={'Изменить сценарий «' + s.name + '»'}
                onClick={() => store.edit(s)}
              >
                Изменить
              </button>
            </li>
          ))}
        </ul>
        {status && <p className="st-hint" role="status">{status}</p>}
        {choosingKind && (
          <div className="st-editor">
            <KindCards onChoose={(kind: ScenarioKindId) => store.chooseKind(kind)} />
            <button type="button" className="st-secondary" onClick={() => store.cancelKind()}>
              Отмена
            </button>
          </div>
        )}
        {draft && <ScenarioEditor key={draft.scenario.id} state={state} store={store} />}
      </div>
    </section>
  );
}

function LookChooser() {
  const [look, setLook] = useState<PopupLook>(readPopupLook);
  return (
    <Row
      label="Вид окна вариантов"
      stacked
      info={
        <p>
          Компактный встаёт над полем ввода, как подсказки в мессенджере: ответ вставляют клавишами <span className="st-kbd">Alt+1 - Alt+3</span> или цифрой. Классический - прежняя карточка, где сразу видно, на что отвечаем и что учли.
        </p>
      }
      control={
        <div className="st-look-cards" role="radiogroup" aria-label="Вид окна вариантов">
          {POPUP_LOOKS.map((option) => (
            <button
              key={option.id}
              type="button"
              role="radio"
              aria-checked={look === option.id}
              className={'st-look-card' + (look === option.id ? ' st-card-on' : '')}
              onClick={() => {
                setPopupLook(option.id);
                setLook(option.id);
              }}
            >
              <span className="st-look-preview" aria-hidden="true">
                {[0, 1, 2].map((i) => (
                  <span key={i} className={'st-look-line' + (i === 0 ? ' st-look-line-on' : '')}>
                    <span className="st-kbd">{variantKeyLabel(option.id, i)}</span>
                  </span>
                ))}
              </span>
              <b>{option.name}</b>
              <span>{option.description}</span>
            </button>
          ))}
        </div>
      }
    />
  );
}

function DefaultTone({ roleId }: { roleId: string }) {
  const [{ tone, error }, store] = useStore(() => new DefaultToneStore());
  const labels = toneLabelsForRole(roleId);
  const tones = Object.keys(labels).length > 0 ? Object.entries(labels) : BUILTIN_TONES;
  return (
    <>
      <Row
        label="Тон по умолчанию"
        stacked
        info="Тон - как ответить в этот раз. С ним открывается окно вариантов, а сменить его можно прямо там."
        control={
          <div className="st-chips" role="group" aria-label="Тон по умолчанию">
            {tones.map(([id, label]) => (
              <button
                key={id}
                type="button"
                className={'st-chip' + (tone === id ? ' st-chip-on' : '')}
                aria-pressed={tone === id}
                onClick={() => store.choose(id)}
              >
                {label}
              </button>
            ))}
          </div>
        }
      />
      {error && <p className="st-error" role="alert">{error}</p>}
    </>
  );
}

function OwnTones() {
  const [{ tones, form, error }, store] = useStore(() => new OwnTonesStore());
  const submit = () => store.submit();
  return (
    <Row
      label="Тоны"
      stacked
      info="Свои инструкции, например «Перенести встречу». Появляются в окне вариантов рядом с обычными тонами."
      control={
        <div className="st-tones">
          {tones.map((tone, index) => (
            <div key={tone.name} className="st-tone">
              <b>{tone.name}</b> <span className="st-muted">{tone.prompt}</span>{' '}
              <button type="button" className="st-text-button" onClick={() => store.edit(index)}>
                Изменить
              </button>
              <button type="button" className="st-icon-button" aria-label={'Удалить тон «' + tone.name + '»'} onClick={() => store.remove(index)}>
                ×
              </button>
            </div>
          ))}
          {form ? (
            <div className="st-tone-form">
              <input aria-label="Название тона" maxLength={CUSTOM_TONE_LIMITS.name} placeholder="Название: Перенести встречу" value={form.name} onChange={(e) => store.changeForm({ name: e.currentTarget.value })} />
              <input
                aria-label="Как писать"
                maxLength={CUSTOM_TONE_LIMITS.prompt}
                placeholder="Как писать: извиниться и предложить два удобных времени"
                value={form.prompt}
                onChange={(e) => store.changeForm({ prompt: e.currentTarget.value })}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    submit();
                  }
                }}
              />
              <button type="button" className="st-secondary" onClick={() => store.closeForm()}>
                {form.editing === null ? 'Закрыть' : 'Отмена'}
              </button>
              <button type="button" className="st-primary" disabled={!form.name.trim() || !form.prompt.trim()} onClick={submit}>
                {form.editing === null ? 'Сохранить тон' : 'Сохранить изменения'}
              </button>
            </div>
          ) : (
            <button type="button" className="st-text-button" onClick={() => store.openNew()}>
              {tones.length > 0 ? '+ Добавить ещё тон' : '+ Добавить тон'}
            </button>
          )}
          {error && <p className="st-error" role="alert">{error}</p>}
          {form?.editing == null && customToneIdeas().length > 0 && (
            <div className="st-chips st-tone-ideas">
              <span>Быстро добавить:</span>
              {customToneIdeas()
                .filter((idea) => !customToneNameTaken(idea.name, tones))
                .map((idea) => (
                  <button key={idea.name} type="button" className="st-chip" title={idea.prompt} onClick={() => store.add(idea)}>
                    {'+ ' + idea.name}
                  </button>
                ))}
            </div>
          )}
        </div>
      }
    />
  );
}

function AnswerCount({ state, store }: { state: { mode: AnswerMode; readiness: { ready: boolean; messages: number } }; store: AnswerOptionsStore }) {
  const { mode, readiness } = state;
  const chips: ReadonlyArray<[AnswerMode, string]> = [
    ['auto', mode === 'auto' ? 'Авто: ' + (readiness.ready ? 'два' : 'три') : 'Авто'],
    ['two', 'Два ответа'],
    ['three', 'Три ответа'],
  ];
  return (
    <Row
      label="Сколько ответов показывать"
      stacked
      info={
        <>
          <p>В режиме «Авто» сначала предлагаем три ответа, а когда ваша манера письма станет понятнее, два наиболее подходящих.</p>
          <p>{'Учтено: ' + readiness.messages + ' ' + plural(readiness.messages, MESSAGE_FORMS) + '. Для перехода нужно минимум 30 выбранных ответов и три устойчивых признака манеры письма.'}</p>
        </>
      }
      control={
        <div className="st-chips" role="group" aria-label="Сколько ответов показывать">
          {chips.map(([id, label]) => (
            <button
              key={id}
              type="button"
              className={'st-chip' + (mode === id ? ' st-chip-on' : '')}
              aria-pressed={mode === id}
              onClick={() => store.setMode(id)}
            >
              {label}
            </button>
          ))}
        </div>
      }
    />
  );
}

function AutoPasteRow({ on, store }: { on: boolean; store: AnswerOptionsStore }) {
  return (
    <Row
      label="Вставлять ответ сразу"
      htmlFor="auto-paste"
      info="Выбранный вариант встаёт в поле ввода сам. Выключите, если хотите только копировать ответ и вставлять его своим сочетанием."
      control={
        <Switch
          id="auto-paste"
          checked={on}
          onChange={(next) => store.setAutoPaste(next)}
        />
      }
    />
  );
}

export default function AnswersTab({ newScenario: newScenarioCount, profile }: TabProps) {
  const [scenarios, store] = useStore(() => new ScenariosStore());
  const [options, optionsStore] = useStore(() => new AnswerOptionsStore());
  const { active } = scenarios;
  const roleId = profileWithScenario(profile, scenarios.scenarios.find((s) => s.id === active) ?? null).role;
  return (
    <>
      <ScenariosGroup newScenarioCount={newScenarioCount} state={scenarios} store={store} />
      <Group title="Как выглядят ответы" info="Эти настройки действуют только в окне вариантов. Автоподсказка всегда предлагает один ответ и тон не использует.">
        <LookChooser />
        <DefaultTone roleId={roleId} />
        <OwnTones />
        <AnswerCount state={options} store={optionsStore} />
        <AutoPasteRow on={options.autoPaste} store={optionsStore} />
      </Group>
    </>
  );
}
