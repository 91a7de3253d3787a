// The settings tab "О вас": the user's profile and manner of writing.
import { PROFILE_LIMITS } from '../../../personal/profile';
import { SCENARIO_TRAITS, type WritingScenario } from '../../../personal/scenarios';
import { STYLE_SAMPLE_COUNT, TRAIT_LABELS, analyseSamples, type TraitKey } from '../../../personal/style';
import { AboutStore, type AboutState } from '../../../settings/aboutStore';
import { samplesNotes } from '../../../settings/aboutView';
import type { TabProps } from '../tabProps';
import { Group, InfoTip, Row } from '../ui';
import { useStore } from './useStore';
import './tabs.css';

function ScenarioNotice({ scenario, store }: { scenario: WritingScenario; store: AboutStore }) {
  return (
    <p className="st-notice" role="status">
      {'Действует сценарий «' + scenario.name + '»'}{' '}
      <InfoTip label="Что меняет сценарий" text="Что меняет сценарий">
        Пока выбран сценарий, «Как вы пишете» заменяется его стилем: он задаёт обращение, заглавную букву и точку в конце. Остальная манера письма, примеры, имя, занятие и запреты действуют как обычно.
      </InfoTip>{' '}
      <button type="button" className="st-text-button" onClick={() => store.useGeneralProfile()}>
        Переключиться на общий профиль
      </button>
    </p>
  );
}

function MannerGroup({ state, store }: { state: AboutState; store: AboutStore }) {
  const { scenario, traits, samples } = state;
  const analysis = analyseSamples(samples);
  const notes = samplesNotes(analysis);
  return (
    <Group
      title="Манера письма"
      info={
        <>
          <p>«Авто» - по сохранённым примерам и ответам, которые вы выбираете в чатах. Можно задать вручную.</p>
          <p>Пока выбран сценарий, обращение, заглавную букву и точку в конце задаёт его стиль. Остальные признаки и примеры действуют.</p>
        </>
      }
    >
      {TRAIT_LABELS.map(({ key, label, values }) => {
        const byScenario = scenario !== null && (SCENARIO_TRAITS as readonly string[]).includes(key);
        const manual = (traits.manual as Record<string, unknown>)[key];
        const learned = (traits.learned as Record<string, unknown>)[key];
        const learnedLabel = values.find(([value]) => value === learned)?.[1];
        const set = (value?: string | boolean) => store.setTrait(key as TraitKey, value);
        return (
          <Row
            key={key}
            label={label}
            sub={byScenario ? 'Задаёт сценарий «' + scenario!.name + '»' : undefined}
            control={
              <div className="st-chips" role="group" aria-label={label} data-trait={key}>
                <button type="button" className={'st-chip' + (manual === undefined ? ' st-chip-on' : '')} aria-pressed={manual === undefined} disabled={byScenario} onClick={() => set()}>
                  {learnedLabel ? 'Авто: ' + learnedLabel : 'Авто'}
                </button>
                {values.map(([value, text]) => (
                  <button key={String(value)} type="button" className={'st-chip' + (manual === value ? ' st-chip-on' : '')} aria-pressed={manual === value} disabled={byScenario} onClick={() => set(value)}>
                    {text}
                  </button>
                ))}
              </div>
            }
          />
        );
      })}
      <Row
        label="Примеры ваших сообщений"
        htmlFor="style-samples"
        stacked
        sub={`${analysis.count} из ${STYLE_SAMPLE_COUNT}, до 300 символов в каждом`}
        control={
          <div className="st-field">
            <textarea
              id="style-samples"
              rows={3}
              placeholder="Каждое с новой строки"
              value={samples}
              onChange={(e) => store.setSamples(e.currentTarget.value)}
            />
            {notes.map((note) => (
              <p key={note} className="st-error">
                {note}
              </p>
            ))}
          </div>
        }
      />
    </Group>
  );
}

export default function AboutTab({ profile, onProfileChange }: TabProps) {
  const [state, store] = useStore(() => new AboutStore());
  const scenario = state.scenario;
  const field = (key: 'name' | 'about' | 'style' | 'avoid', label: string, placeholder: string, lines = 1) => {
    const id = 'profile-' + key;
    const common = {
      id,
      maxLength: PROFILE_LIMITS[key],
      placeholder,
      value: profile[key],
      onChange: (e: { currentTarget: { value: string } }) => onProfileChange({ [key]: e.currentTarget.value }),
    };
    return (
      <div className="st-field" key={key}>
        <label htmlFor={id}>{label}</label>
        {lines > 1 ? <textarea rows={lines} {...common} /> : <input {...common} />}
      </div>
    );
  };
  return (
    <>
      {scenario && <ScenarioNotice scenario={scenario} store={store} />}
      <Group
        title="Профиль"
        info={
          <>
            <p>Чем больше знаем о вас, тем больше ответы звучат как вы. Все поля по желанию.</p>
            <p>Профиль хранится на этом компьютере и уходит на сервер вместе с запросом. Из этих полей сервер сохраняет только имя, если вы его указали, в зашифрованном виде.</p>
          </>
        }
      >
        {field('name', 'Как вас зовут', 'Анна')}
        {field('about', 'Чем занимаетесь, что важно знать', 'Продаю B2B-софт для ресторанов, работаю с владельцами сетей', 2)}
        {field('style', 'Как вы пишете', 'На ты, коротко, без смайликов')}
        {field('avoid', 'Чего никогда не писать', '«Уважаемый», канцелярит, обещания скидок')}
      </Group>
      <MannerGroup state={state} store={store} />
    </>
  );
}
