import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { setTransport } from '../../../bridge';
import { loadScenarios, newScenario, saveScenario } from '../../../personal/scenarios';
import { DEFAULT_API } from '../../../service/endpoints';
import { MemoryStorage, useMemoryStorage } from '../../../service/test-support';
import KnowledgeBlock from './Knowledge';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const PACKAGE = JSON.stringify({
  version: 1, product: 'Облако CRM', style: 'Коротко и на вы', rules: ['Не обещать скидок'],
  facts: [{ topic: 'Доставка', text: 'Доставка занимает один час.', source: 'faq.md' }], examples: [],
});

let storage: MemoryStorage;
let container: HTMLDivElement;
let root: Root;
let pending: string | null = null;

const button = (text: string) => [...container.querySelectorAll('button')].find((b) => b.textContent === text);
const click = (el: Element | undefined) => act(() => (el as HTMLElement).click());
function type(field: HTMLTextAreaElement, value: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(field, value);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
// Lets the page's promises settle, a little at a time, until the test holds.
async function until(test: () => boolean) {
  for (let i = 0; i < 200 && !test(); i++) {
    await act(async () => {
      await new Promise((r) => setTimeout(r, 5));
    });
  }
  expect(test()).toBe(true);
}
async function render() {
  await act(async () => root.render(<KnowledgeBlock />));
}
function review(text = PACKAGE) {
  click(button('Подключить знания компании'));
  type(container.querySelector<HTMLTextAreaElement>('[aria-label="Пакет знаний продукта"]')!, text);
  click(button('Проверить знания'));
}

beforeEach(() => {
  storage = useMemoryStorage();
  pending = null;
  setTransport({ invoke: async (name) => (name === 'read_support_brain' ? pending : null) });
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  setTransport(null);
  vi.restoreAllMocks();
});

it('disables confirming once every fact is removed from the review', async () => {
  await render();
  review();
  expect(container.textContent).toContain('Проверьте знания: Облако CRM');
  expect(button('Подтвердить знания и включить')!.disabled).toBe(false);
  click(container.querySelector('[data-list="facts"] button')!);
  expect(button('Подтвердить знания и включить')!.disabled).toBe(true);
});

it('confirming for a new scenario creates a support scenario named after the product and leaves the active one', async () => {
  const active = saveScenario({ ...newScenario('colleagues'), name: 'Коллеги' });
  await render();
  const select = container.querySelector<HTMLSelectElement>('#knowledge-scenario')!;
  act(() => {
    select.value = '';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  review();
  click(button('Подтвердить знания и включить'));
  expect(container.textContent).toContain('Знания сохранены. Выберите этот сценарий в меню •••, когда отвечаете клиентам.');
  const created = loadScenarios().find((s) => s.name === 'Облако CRM')!;
  expect(created.kind).toBe('support');
  expect(storage.getItem('active_writing_scenario')).toBe(active.id);
  expect(Object.keys(JSON.parse(storage.getItem('support_brains_v2')!))).toEqual([created.id]);
});

it('does not offer a rejected hand-off package again when the window gains focus', async () => {
  pending = PACKAGE;
  await render();
  await until(() => button('Проверить пакет от Claude') !== undefined);
  await act(async () => button('Отклонить пакет')!.click());
  await until(() => button('Проверить пакет от Claude') === undefined);
  await act(async () => {
    window.__vuvo_receive!('shell:focus', null);
    await new Promise((r) => setTimeout(r, 20));
  });
  expect(button('Проверить пакет от Claude')).toBeUndefined();
  expect(storage.getItem('support_brain_reviewed')).toMatch(/^[0-9a-f]{64}$/);
});

it('shows why a pasted package is refused', async () => {
  await render();
  review('{"version": 2}');
  expect(container.querySelector('[role="alert"]')?.textContent).toBe('Нужен пакет знаний версии 1');
});

it.each([
  ['Windows, for PowerShell', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15', "'/home/o''neil/mcp'"],
  ['Linux, for a POSIX shell', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', "'/home/o'\\''neil/mcp'"],
])('shows the MCP command for the built-in service, quoted on %s', async (_name, agent, quoted) => {
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(agent);
  storage.setItem('api_base', 'https://override.example.test');
  setTransport({ invoke: async (name) => (name === 'prepare_support_brain_mcp' ? "/home/o'neil/mcp" : null) });
  await render();
  click(button('Подключить знания компании'));
  await act(async () => button('Подготовить MCP')!.click());
  const shown = () => [...container.querySelectorAll('pre')].map((pre) => pre.textContent).find((text) => text?.startsWith('claude '));
  await until(() => shown() !== undefined);
  expect(shown()).toBe(
    `claude mcp add --scope user vantorelie -e VANTORELIE_API=${DEFAULT_API} -- uv run --directory ${quoted} vantorelie-mcp`,
  );
});
