import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { setTransport } from '../../../bridge';
import { DEFAULT_PROFILE } from '../../../personal/profile';
import { loadScenarios, saveScenario, newScenario } from '../../../personal/scenarios';
import { MemoryStorage, useMemoryStorage } from '../../../service/test-support';
import type { TabProps } from '../tabProps';
import AnswersTab from './Answers';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let storage: MemoryStorage;
let container: HTMLDivElement;
let root: Root;

const props: TabProps = {
  roles: [], profile: { ...DEFAULT_PROFILE }, onProfileChange: () => undefined, newScenario: 0, hotkeysFocus: 0,
  onRestartOnboarding: () => undefined, onClose: () => undefined, onHistory: () => undefined,
};

async function render() {
  await act(async () => root.render(<AnswersTab {...props} />));
}
const button = (text: string) =>
  [...container.querySelectorAll('button')].find((b) => b.textContent === text || b.getAttribute('aria-label') === text)!;
const click = (el: Element) => act(() => (el as HTMLElement).click());
function type(input: HTMLInputElement, value: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const nameField = () => container.querySelector<HTMLInputElement>('#scenario-name')!;
const stored = (name: string) => {
  const scenario = { ...newScenario('colleagues'), name };
  return saveScenario(scenario);
};

beforeEach(() => {
  storage = useMemoryStorage();
  setTransport({ invoke: async (name) => (name === 'get_default_tone' ? 'confident' : null) });
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  setTransport(null);
});

it('suggests a kind name made unique and makes the new scenario the active one', async () => {
  stored('С коллегами');
  await render();
  click(button('+ Добавить сценарий'));
  click(container.querySelector('[data-kind="colleagues"]')!);
  expect(nameField().value).toBe('С коллегами 2');
  click(button('Сохранить'));
  const created = loadScenarios().find((s) => s.name === 'С коллегами 2')!;
  expect(storage.getItem('active_writing_scenario')).toBe(created.id);
});

it('refuses a name another scenario has in another letter case', async () => {
  stored('Работа');
  const other = stored('Друзья');
  await render();
  click(button('Изменить сценарий «' + other.name + '»'));
  type(nameField(), ' работа ');
  expect(container.textContent).toContain('Сценарий с таким названием уже есть. Назовите этот иначе, чтобы различать их в списке.');
  expect(button('Сохранить').disabled).toBe(true);
});

it('deleting the active scenario says the answers go by the general profile', async () => {
  const active = stored('Клиенты');
  await render();
  click(button('Изменить сценарий «Клиенты»'));
  click(button('Удалить сценарий'));
  expect(container.textContent).toContain('Удалить сценарий «Клиенты»? Следующие ответы пойдут по общему профилю.');
  click(button('Удалить'));
  expect(container.textContent).toContain('Сценарий «Клиенты» удалён. Ответы теперь по общему профилю.');
  expect(loadScenarios().some((s) => s.id === active.id)).toBe(false);
  expect(storage.getItem('active_writing_scenario')).toBe('');
});

it('"Готово" keeps a stored scenario\'s open changes and drops a new one', async () => {
  const kept = stored('Работа');
  await render();
  click(button('Изменить сценарий «Работа»'));
  click([...container.querySelectorAll('[role="radio"]')].find((r) => r.textContent?.startsWith('Формально'))!);
  act(() => void window.dispatchEvent(new Event('settings-closing')));
  expect(loadScenarios().find((s) => s.id === kept.id)!.voice).toBe('formal');

  click(button('+ Добавить сценарий'));
  click(container.querySelector('[data-kind="sales"]')!);
  act(() => void window.dispatchEvent(new Event('settings-closing')));
  expect(loadScenarios().map((s) => s.name)).toEqual(['Работа']);
});

it('the editor chooses the voice with a preview of the kind\'s dialogue and arrow keys that wrap', async () => {
  const kept = saveScenario({ ...newScenario('colleagues'), name: 'Работа', voice: 'very_casual' });
  await render();
  click(button('Изменить сценарий «Работа»'));
  const group = container.querySelector<HTMLElement>('[role="radiogroup"][aria-label="Стиль сценария"]')!;
  const chosen = () => group.querySelector('[aria-checked="true"]')!;
  const marks = () => [...container.querySelectorAll('.ob-preview-out mark')].map((m) => m.textContent);
  const press = (key: string) => act(() => void group.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true })));
  expect(container.querySelector('.ob-preview-in')?.textContent).toBe('Сможешь ещё одну задачу сегодня взять?');
  expect(marks()).toEqual(['с']);
  press('ArrowDown');
  expect(chosen().textContent).toContain('Формально.');
  expect(document.activeElement).toBe(chosen());
  expect(marks()).toEqual(['С', '.']);
  press('ArrowUp');
  expect(chosen().textContent).toContain('очень неформально');
  press('ArrowUp');
  click(button('Сохранить'));
  expect(loadScenarios().find((s) => s.id === kept.id)!.voice).toBe('casual');
});

it('drops a suggested own tone from the quick list once a tone has its name', async () => {
  await render();
  const quick = () => [...container.querySelectorAll('.st-tone-ideas button')].map((b) => b.textContent);
  expect(quick()).toContain('+ Официально');
  click(button('+ Официально'));
  expect(quick()).not.toContain('+ Официально');
  expect(JSON.parse(storage.getItem('custom_tones')!).map((t: { name: string }) => t.name)).toEqual(['Официально']);
});
