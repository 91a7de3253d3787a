import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, expect, it } from 'vitest';
import { newScenario } from '../../../personal/scenarios';
import TrainingChat from './TrainingChat';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

it('Esc in the field while the variants are open closes only the panel, the grey suggestion stays', async () => {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  await act(async () => root.render(<TrainingChat scenario={newScenario('colleagues')} roleId="personal" progress={null} onBack={() => {}} onNext={() => {}} />));
  const field = container.querySelector('textarea')!;
  await act(async () => field.focus());
  await act(async () => [...container.querySelectorAll('button')].find((b) => b.textContent?.includes('Показать ответы'))!.click());
  await act(async () => field.focus());
  expect(container.querySelector('[aria-label="Варианты ответа"]')).not.toBeNull();
  await act(async () => field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
  expect(container.querySelector('[aria-label="Варианты ответа"]')).toBeNull();
  expect(container.querySelector('.tc-ghost')?.textContent).toBe('Готовлю ответ…');
});
