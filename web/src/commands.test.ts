import { afterEach, describe, expect, expectTypeOf, it } from 'vitest';
import { setTransport } from './bridge';
import { invokeCommand, type CommandAnswer, type CommandName } from './commands';

afterEach(() => setTransport(null));

describe('invokeCommand', () => {
  it('sends the name and the named arguments, and an empty object when there are none', async () => {
    const calls: Array<[string, Record<string, unknown>]> = [];
    setTransport({
      async invoke(name, args) {
        calls.push([name, args]);
        return name === 'paste' ? 'pasted' : null;
      },
    });
    await expect(invokeCommand('paste', { text: 'привет', expectedDraft: null })).resolves.toBe('pasted');
    await invokeCommand('hide_popup');
    await invokeCommand('show_setup');
    expect(calls).toEqual([
      ['paste', { text: 'привет', expectedDraft: null }],
      ['hide_popup', {}],
      ['show_setup', {}],
    ]);
  });

  it('rejects with the native error text', async () => {
    setTransport({ invoke: () => Promise.reject('unknown tone') });
    await expect(invokeCommand('set_default_tone', { tone: 'angry' })).rejects.toBe('unknown tone');
  });

  it('types the answers', () => {
    expectTypeOf<CommandAnswer<'get_placement'>>().toEqualTypeOf<'dock' | 'menu'>();
    expectTypeOf<CommandName>().toMatchTypeOf<string>();
  });
});
