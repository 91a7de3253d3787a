// The default tone of the pop-up of variants: the native side holds it, this window keeps a copy
// so the pop-up and the first render agree before the answer arrives.

import { invokeCommand } from '../commands';
import { KEYS, readText, writeText } from '../service/storage';
import { Store } from './store';

export const TONE_SAVE_FAILED = 'Не удалось сохранить тон. Попробуйте ещё раз.';

export interface DefaultToneState {
  tone: string;
  error: string;
}

export class DefaultToneStore extends Store<DefaultToneState> {
  constructor() {
    super({ tone: readText(KEYS.defaultTone) ?? 'confident', error: '' });
  }

  protected started(): void {
    const current = this.current();
    invokeCommand('get_default_tone').then((tone) => current() && this.set({ tone }), () => undefined);
  }

  /** Shown and kept here only once the native side has taken it. */
  choose(tone: string): void {
    this.set({ error: '' });
    const current = this.current();
    invokeCommand('set_default_tone', { tone }).then(
      () => {
        writeText(KEYS.defaultTone, tone);
        if (current()) this.set({ tone });
      },
      () => current() && this.set({ error: TONE_SAVE_FAILED }),
    );
  }
}
