// The settings tab "Ответы": the correspondence scenarios and how the pop-up of variants looks and
// behaves (layout, default tone, own tones, answer count, pasting at once).
import { useEffect, useRef, useState } from 'react';
import { firePageEvent } from '../../../personal/events';
import {
  CUSTOM_TONE_LIMITS,
  answerMode,
  autoPasteOn,
  customToneClashText,
  customToneIdeas,
  customToneNameTaken,
  loadCustomTones,
  saveCustomTones,
  setAnswerMode,
  setAutoPaste,
  toneLabelsForRole,
  type AnswerMode,
  type CustomTone,
} from '../../../personal/profile';
import {
  SCENARIO_INSTRUCTIONS_LIMIT,
  SCENARIO_KINDS,
  SCENARIO_NAME_LIMIT,
  SCENARIO_NAME_TAKEN,
  activeScenario,
  deleteScenario,
  loadScenarios,
  newScenario,
  profileWithScenario,
  saveScenario,
  scenarioNameTaken,
  setActiveScenario,
  uniqueScenarioName,
  type ScenarioKindId,
  type WritingScenario,
} from '../../../personal/scenarios';
import { styleReadiness } from '../../../personal/style';
import { VOICES } from '../../../personal/voice';
import { PAGE_EVENTS } from '../../../service/storage';
import { POPUP_LOOKS, readPopupLook, setPopupLook, variantKeyLabel, type PopupLook } from '../../../pages/popup/look';
import { plural } from '../../../plural';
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

function useScenarios(): [WritingScenario[], string] {
  const read = (): [WritingScenario[], string] => [loadScenarios(), activeScenario()?.id ?? ''];
  const [state, setState] = useState(read);
  useEffect(() => {
    const reload = () => setState(read());
    window.addEventListener('storage', reload);
    window.addEventListener(PAGE_EVENTS.scenariosChanged, reload);
    return () => {
      window.removeEventListener('storage', reload);
      window.removeEventListener(PAGE_EVENTS.scenariosChanged, reload);
    };
  }, []);
  return state;
}

interface Draft {
  scenario: WritingScenario;
  stored: boolean;
}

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

function ScenarioEditor({ draft, active, onChange, onClose, onDeleted }: {
  draft: Draft;
  active: string;
  onChange: (scenario: WritingScenario) => void;
  onClose: () => void;
  onDeleted: (name: string, wasActive: boolean) => void;
}) {
  const { scenario, stored } = draft;
  const [error, setError] = useState('');
  const [asking, setAsking] = useState(false);
  const taken = scenarioNameTaken(scenario.name, scenario.id);
  const blank = scenario.name.trim() === '';
  const isActive = stored && active === scenario.id;
  const save = () => {
    try {
      saveScenario(scenario, !stored);
      onClose();
    } catch {
      setError('Не удалось сохранить. Попробуйте ещё раз.');
    }
  };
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
        <button type="button" className="st-secondary" onClick={onClose}>
          Отмена
        </button>
        <button type="button" className="st-primary" disabled={blank || taken} onClick={save}>
          Сохранить
        </button>
      </div>
      {stored && !asking && (
        <button type="button" className="st-text-button st-danger" onClick={() => setAsking(true)}>
          Удалить сценарий
        </button>
      )}
      {stored && asking && (
        <div className="st-confirm" role="alertdialog" aria-label="Удалить сценарий">
          <p>{'Удалить сценарий «' + scenario.name + '»?' + (isActive ? ' Следующие ответы пойдут по общему профилю.' : '')}</p>
          <button type="button" className="st-secondary" onClick={() => setAsking(false)}>
            Не удалять
          </button>
          <button
            type="button"
            className="st-primary st-danger"
            onClick={() => {
              const name = loadScenarios().find((s) => s.id === scenario.id)?.name ?? scenario.name;
              deleteScenario(scenario.id);
              onDeleted(name, isActive);
            }}
          >
            Удалить
          </button>
        </div>
      )}
      {stored && KNOWLEDGE_KINDS.includes(scenario.kind) && <KnowledgeBlock scenarioId={scenario.id} />}
    </div>
  );
}

function ScenariosGroup({ newScenarioCount }: { newScenarioCount: number }) {
  const [scenarios, active] = useScenarios();
  const [draft, setDraft] = useState<Draft | null>(null);
  const [choosingKind, setChoosingKind] = useState(false);
  const [status, setStatus] = useState('');
  const group = useRef<HTMLDivElement>(null);
  // A count above 0 when the tab is created is a request not yet seen: the shell counts from 0
  // again whenever it recreates the settings.
  const seen = useRef(0);
  const draftRef = useRef(draft);
  draftRef.current = draft;

  const openNew = () => {
    setStatus('');
    setDraft(null);
    setChoosingKind(true);
  };

  useEffect(() => {
    if (newScenarioCount <= seen.current) return;
    seen.current = newScenarioCount;
    if (draftRef.current || choosingKind) return;
    openNew();
    requestAnimationFrame(() => {
      group.current?.scrollIntoView({ block: 'start' });
      group.current?.querySelector<HTMLElement>('.st-kind-card')?.focus();
    });
  }, [newScenarioCount, choosingKind]);

  useEffect(() => {
    // "Готово" keeps the changes of a stored scenario's open editor.
    const onClosing = () => {
      const open = draftRef.current;
      if (!open?.stored) return;
      if (open.scenario.name.trim() !== '' && !scenarioNameTaken(open.scenario.name, open.scenario.id)) {
        try {
          saveScenario(open.scenario, false);
        } catch {
          // nothing more to do while the window closes
        }
      }
      setDraft(null);
    };
    window.addEventListener('settings-closing', onClosing);
    return () => window.removeEventListener('settings-closing', onClosing);
  }, []);

  const chooseKind = (kind: ScenarioKindId) => {
    const fresh = newScenario(kind);
    if (kind !== 'custom') fresh.name = uniqueScenarioName(fresh.name);
    else fresh.name = '';
    setChoosingKind(false);
    setDraft({ scenario: fresh, stored: false });
  };

  return (
    <section className="st-group" aria-label="Сценарии общения" ref={group}>
      <div className="st-group-head">
        <h2 className="st-group-title">Сценарии</h2>
        <InfoTip label="Подробнее: Сценарии">
          <p>Сценарий - с кем вы переписываетесь и в каком стиле. Выбранный сценарий действует в окне вариантов и в автоподсказках.</p>
          <p>Без сценария ответы строятся по общему профилю из вкладки «О вас».</p>
        </InfoTip>
        <button type="button" className="st-text-button st-group-action" onClick={openNew}>
          + Добавить сценарий
        </button>
      </div>
      <div className="st-card">
        <Row
          label="Сейчас отвечаю"
          htmlFor="active-scenario"
          control={
            <select id="active-scenario" value={active} onChange={(e) => setActiveScenario(e.currentTarget.value)}>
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
                onClick={() => {
                  setStatus('');
                  setChoosingKind(false);
                  setDraft({ scenario: { ...s }, stored: true });
                }}
              >
                Изменить
              </button>
            </li>
          ))}
        </ul>
        {status && <p className="st-hint" role="status">{status}</p>}
        {choosingKind && (
          <div className="st-editor">
            <KindCards onChoose={chooseKind} />
            <button type="button" className="st-secondary" onClick={() => setChoosingKind(false)}>
              Отмена
            </button>
          </div>
        )}
        {draft && (
          <ScenarioEditor
            key={draft.scenario.id}
            draft={draft}
            active={active}
            onChange={(scenario) => setDraft({ ...draft, scenario })}
            onClose={() => setDraft(null)}
            onDeleted={(name, wasActive) => {
              setDraft(null);
              setStatus('Сценарий «' + name + '» удалён.' + (wasActive ? ' Ответы теперь по общему профилю.' : ''));
            }}
          />
        )}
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
  const [tones, setTones] = useState<CustomTone[]>(loadCustomTones);
  const [form, setForm] = useState<{ name: string; prompt: string; editing: number | null } | null>(null);
  const [error, setError] = useState('');
  const store = (next: CustomTone[]) => {
    saveCustomTones(next);
    setTones(next);
    firePageEvent(PAGE_EVENTS.personalizationChanged);
  };
  const submit = () => {
    if (!form) return;
    const tone = { name: form.name.trim(), prompt: form.prompt.trim() };
    if (!tone.name || !tone.prompt) return;
    const others = tones.filter((_, i) => i !== form.editing);
    if (customToneNameTaken(tone.name, others)) {
      setError(customToneClashText(tone.name));
      return;
    }
    store(form.editing === null ? [...tones, tone] : tones.map((t, i) => (i === form.editing ? tone : t)));
    setForm(null);
    setError('');
  };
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
              <button type="button" className="st-text-button" onClick={() => { setError(''); setForm({ ...tone, editing: index }); }}>
                Изменить
              </button>
              <button type="button" className="st-icon-button" aria-label={'Удалить тон «' + tone.name + '»'} onClick={() => store(tones.filter((_, i) => i !== index))}>
                ×
              </button>
            </div>
          ))}
          {form ? (
            <div className="st-tone-form">
              <input aria-label="Название тона" maxLength={CUSTOM_TONE_LIMITS.name} placeholder="Название: Перенести встречу" value={form.name} onChange={(e) => setForm({ ...form, name: e.currentTarget.value })} />
              <input
                aria-label="Как писать"
                maxLength={CUSTOM_TONE_LIMITS.prompt}
                placeholder="Как писать: извиниться и предложить два удобных времени"
                value={form.prompt}
                onChange={(e) => setForm({ ...form, prompt: e.currentTarget.value })}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    submit();
                  }
                }}
              />
              <button type="button" className="st-secondary" onClick={() => { setForm(null); setError(''); }}>
                {form.editing === null ? 'Закрыть' : 'Отмена'}
              </button>
              <button type="button" className="st-primary" disabled={!form.name.trim() || !form.prompt.trim()} onClick={submit}>
                {form.editing === null ? 'Сохранить тон' : 'Сохранить изменения'}
              </button>
            </div>
          ) : (
            <button type="button" className="st-text-button" onClick={() => setForm({ name: '', prompt: '', editing: null })}>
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
                  <button key={idea.name} type="button" className="st-chip" title={idea.prompt} onClick={() => store([...tones, { ...idea }])}>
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

function AnswerCount() {
  const read = () => ({ mode: answerMode(), readiness: styleReadiness() });
  const [state, setState] = useState(read);
  useEffect(() => {
    const reload = () => setState(read());
    window.addEventListener('storage', reload);
    window.addEventListener(PAGE_EVENTS.personalizationChanged, reload);
    return () => {
      window.removeEventListener('storage', reload);
      window.removeEventListener(PAGE_EVENTS.personalizationChanged, reload);
    };
  }, []);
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
              onClick={() => {
                setAnswerMode(id);
                setState(read());
              }}
            >
              {label}
            </button>
          ))}
        </div>
      }
    />
  );
}

function AutoPasteRow() {
  const [on, setOn] = useState(autoPasteOn);
  return (
    <Row
      label="Вставлять ответ сразу"
      htmlFor="auto-paste"
      info="Выбранный вариант встаёт в поле ввода сам. Выключите, если хотите только копировать ответ и вставлять его своим сочетанием."
      control={
        <Switch
          id="auto-paste"
          checked={on}
          onChange={(next) => {
            setAutoPaste(next);
            setOn(next);
          }}
        />
      }
    />
  );
}

export default function AnswersTab({ newScenario: newScenarioCount, profile }: TabProps) {
  const [scenarios, active] = useScenarios();
  const roleId = profileWithScenario(profile, scenarios.find((s) => s.id === active) ?? null).role;
  return (
    <>
      <ScenariosGroup newScenarioCount={newScenarioCount} />
      <Group title="Как выглядят ответы" info="Эти настройки действуют только в окне вариантов. Автоподсказка всегда предлагает один ответ и тон не использует.">
        <LookChooser />
        <DefaultTone roleId={roleId} />
        <OwnTones />
        <AnswerCount />
        <AutoPasteRow />
      </Group>
    </>
  );
}
