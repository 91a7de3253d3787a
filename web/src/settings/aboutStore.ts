// The state of the settings tab "О вас": the active scenario, whose style overrides some traits,
// the manner traits set by hand and learned, and the typed examples of the user's messages.

import { firePageEvent } from '../personal/events';
import { activeScenario, setActiveScenario, type WritingScenario } from '../personal/scenarios';
import { learnedTraits, loadStyleSamples, manualTraits, saveStyleSamples, setManualTrait, type TraitKey, type Traits } from '../personal/style';
import { PAGE_EVENTS } from '../service/storage';
import { Store } from './store';

export interface AboutState {
  scenario: WritingScenario | null;
  traits: { manual: Traits; learned: Traits };
  /** The samples field as typed, one example a line. */
  samples: string;
}

const readTraits = () => ({ manual: manualTraits(), learned: learnedTraits() });
const readSamples = () => loadStyleSamples().join('\n');

export class AboutStore extends Store<AboutState> {
  constructor() {
    super({ scenario: activeScenario(), traits: readTraits(), samples: readSamples() });
  }

  protected started(): void {
    // Another window's change replaces the samples field; this page's own typing stays as typed.
    const fromElsewhere = () => this.set({ scenario: activeScenario(), traits: readTraits(), samples: readSamples() });
    const onScenarios = () => this.set({ scenario: activeScenario() });
    const onPersonalization = () => this.set({ traits: readTraits() });
    const events: Array<[string, () => void]> = [
      ['storage', fromElsewhere], [PAGE_EVENTS.scenariosChanged, onScenarios], [PAGE_EVENTS.personalizationChanged, onPersonalization],
    ];
    for (const [name, handler] of events) window.addEventListener(name, handler);
    this.onStop(() => {
      for (const [name, handler] of events) window.removeEventListener(name, handler);
    });
  }

  useGeneralProfile(): void {
    setActiveScenario('');
  }

  /** A trait set by hand, or back to the learned one without a value. */
  setTrait(key: TraitKey, value?: string | boolean): void {
    setManualTrait(key, value as Traits[TraitKey]);
    this.set({ traits: readTraits() });
    firePageEvent(PAGE_EVENTS.personalizationChanged);
  }

  setSamples(samples: string): void {
    this.set({ samples });
    saveStyleSamples(samples.split(/\r?\n/));
    firePageEvent(PAGE_EVENTS.personalizationChanged);
  }
}
