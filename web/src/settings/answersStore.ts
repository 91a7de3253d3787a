// The state of the settings tab "Ответы": the correspondence scenarios with the one being edited
// or made, the user's own tones with their form, and the answer count and pasting switches.

import { firePageEvent } from '../personal/events';
import {
  answerMode, autoPasteOn, customToneClashText, customToneNameTaken, loadCustomTones, saveCustomTones, setAnswerMode, setAutoPaste,
  type AnswerMode, type CustomTone,
} from '../personal/profile';
import {
  activeScenario, deleteScenario, loadScenarios, newScenario, saveScenario, scenarioNameTaken, setActiveScenario, uniqueScenarioName,
  type ScenarioKindId, type WritingScenario,
} from '../personal/scenarios';
import { styleReadiness } from '../personal/style';
import { PAGE_EVENTS } from '../service/storage';
import { Store } from './store';

export const SCENARIO_SAVE_FAILED = 'Не удалось сохранить. Попробуйте ещё раз.';

/** A scenario open in the editor: a copy of a stored one, or a new one not stored yet. */
export interface Draft {
  scenario: WritingScenario;
  stored: boolean;
}

export interface ScenariosState {
  scenarios: WritingScenario[];
  /** The active scenario's id, blank for the general profile. */
  active: string;
  draft: Draft | null;
  choosingKind: boolean;
  status: string;
  /** The open editor's failure to save. */
  editorError: string;
  /** The open editor asks whether to delete its scenario. */
  asking: boolean;
}

const readScenarios = () => ({ scenarios: loadScenarios(), active: activeScenario()?.id ?? '' });

export class ScenariosStore extends Store<ScenariosState> {
  // A count above 0 when the tab is created is a request not yet seen: the shell counts from 0
  // again whenever it recreates the settings.
  private seen = 0;

  constructor() {
    super({ ...readScenarios(), draft: null, choosingKind: false, status: '', editorError: '', asking: false });
  }

  protected started(): void {
    const reload = () => this.set(readScenarios());
    window.addEventListener('storage', reload);
    window.addEventListener(PAGE_EVENTS.scenariosChanged, reload);
    // "Готово" keeps the changes of a stored scenario's open editor.
    const onClosing = () => {
      const open = this.state.draft;
      if (!open?.stored) return;
      if (open.scenario.name.trim() !== '' && !scenarioNameTaken(open.scenario.name, open.scenario.id)) {
        try {
          saveScenario(open.scenario, false);
        } catch {
          // nothing more to do while the window closes
        }
      }
      this.open(null);
    };
    window.addEventListener('settings-closing', onClosing);
    this.onStop(() => {
      window.removeEventListener('storage', reload);
      window.removeEventListener(PAGE_EVENTS.scenariosChanged, reload);
      window.removeEventListener('settings-closing', onClosing);
    });
  }

  /** An editor for another scenario starts without an error or a question. */
  private open(draft: Draft | null, patch: Partial<ScenariosState> = {}): void {
    const same = draft !== null && draft.scenario.id === this.state.draft?.scenario.id;
    this.set({ draft, ...(same ? {} : { editorError: '', asking: false }), ...patch });
  }

  openNew(): void {
    this.open(null, { status: '', choosingKind: true });
  }

  /** The shell's request for a new scenario, by its count; true when it opened the kinds. */
  requestNew(count: number): boolean {
    if (count <= this.seen) return false;
    this.seen = count;
    if (this.state.draft || this.state.choosingKind) return false;
    this.openNew();
    return true;
  }

  chooseKind(kind: ScenarioKindId): void {
    const fresh = newScenario(kind);
    fresh.name = kind === 'custom' ? '' : uniqueScenarioName(fresh.name);
    this.open({ scenario: fresh, stored: false }, { choosingKind: false });
  }

  cancelKind(): void {
    this.set({ choosingKind: false });
  }

  edit(scenario: WritingScenario): void {
    this.open({ scenario: { ...scenario }, stored: true }, { status: '', choosingKind: false });
  }

  change(scenario: WritingScenario): void {
    const draft = this.state.draft;
    if (draft) this.set({ draft: { ...draft, scenario } });
  }

  close(): void {
    this.open(null);
  }

  save(): void {
    const draft = this.state.draft;
    if (!draft) return;
    try {
      saveScenario(draft.scenario, !draft.stored);
      this.open(null);
    } catch {
      this.set({ editorError: SCENARIO_SAVE_FAILED });
    }
  }

  ask(asking: boolean): void {
    this.set({ asking });
  }

  delete(): void {
    const draft = this.state.draft;
    if (!draft) return;
    const { scenario } = draft;
    const wasActive = draft.stored && this.state.active === scenario.id;
    const name = loadScenarios().find((s) => s.id === scenario.id)?.name ?? scenario.name;
    deleteScenario(scenario.id);
    this.open(null, { status: 'Сценарий «' + name + '» удалён.' + (wasActive ? ' Ответы теперь по общему профилю.' : '') });
  }

  setActive(id: string): void {
    setActiveScenario(id);
  }
}

export interface ToneForm {
  name: string;
  prompt: string;
  /** The index of the tone being changed, null for a new one. */
  editing: number | null;
}

export interface OwnTonesState {
  tones: CustomTone[];
  form: ToneForm | null;
  error: string;
}

export class OwnTonesStore extends Store<OwnTonesState> {
  constructor() {
    super({ tones: loadCustomTones(), form: null, error: '' });
  }

  private store(tones: CustomTone[]): void {
    saveCustomTones(tones);
    this.set({ tones });
    firePageEvent(PAGE_EVENTS.personalizationChanged);
  }

  openNew(): void {
    this.set({ form: { name: '', prompt: '', editing: null } });
  }

  edit(index: number): void {
    const tone = this.state.tones[index];
    if (tone) this.set({ error: '', form: { ...tone, editing: index } });
  }

  changeForm(patch: Partial<Pick<ToneForm, 'name' | 'prompt'>>): void {
    const form = this.state.form;
    if (form) this.set({ form: { ...form, ...patch } });
  }

  closeForm(): void {
    this.set({ form: null, error: '' });
  }

  /** Stores the form's tone unless a field is blank or another tone has its name. */
  submit(): void {
    const { form, tones } = this.state;
    if (!form) return;
    const tone = { name: form.name.trim(), prompt: form.prompt.trim() };
    if (!tone.name || !tone.prompt) return;
    const others = tones.filter((_, i) => i !== form.editing);
    if (customToneNameTaken(tone.name, others)) {
      this.set({ error: customToneClashText(tone.name) });
      return;
    }
    this.store(form.editing === null ? [...tones, tone] : tones.map((t, i) => (i === form.editing ? tone : t)));
    this.set({ form: null, error: '' });
  }

  remove(index: number): void {
    this.store(this.state.tones.filter((_, i) => i !== index));
  }

  add(tone: CustomTone): void {
    this.store([...this.state.tones, { ...tone }]);
  }
}

export interface AnswerOptionsState {
  mode: AnswerMode;
  readiness: ReturnType<typeof styleReadiness>;
  autoPaste: boolean;
}

const readCount = () => ({ mode: answerMode(), readiness: styleReadiness() });

export class AnswerOptionsStore extends Store<AnswerOptionsState> {
  constructor() {
    super({ ...readCount(), autoPaste: autoPasteOn() });
  }

  protected started(): void {
    const reload = () => this.set(readCount());
    window.addEventListener('storage', reload);
    window.addEventListener(PAGE_EVENTS.personalizationChanged, reload);
    this.onStop(() => {
      window.removeEventListener('storage', reload);
      window.removeEventListener(PAGE_EVENTS.personalizationChanged, reload);
    });
  }

  setMode(mode: AnswerMode): void {
    setAnswerMode(mode);
    this.set(readCount());
  }

  setAutoPaste(on: boolean): void {
    setAutoPaste(on);
    this.set({ autoPaste: on });
  }
}
