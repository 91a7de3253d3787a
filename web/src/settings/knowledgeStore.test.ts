import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { setTransport } from '../bridge';
import { PACKAGE_MESSAGES } from '../knowledge/package';
import { newScenario, saveScenario } from '../personal/scenarios';
import { useMemoryStorage } from '../service/test-support';
import { ImportStore, KnowledgeStore } from './knowledgeStore';

const BRAIN = {
  version: 1, product: 'Облако CRM', style: 'Коротко', rules: [], examples: [],
  facts: [{ topic: 'Доставка', text: 'Доставка занимает один час.', source: 'faq.md' }],
};

let block: KnowledgeStore;
beforeEach(() => {
  useMemoryStorage();
  setTransport({ invoke: async () => null });
});
afterEach(() => {
  block.stop();
  setTransport(null);
  vi.unstubAllGlobals();
});

it('a block bound to a scenario stores the reviewed package for it and keeps the product name for the import panel', () => {
  const bound = saveScenario({ ...newScenario('support'), name: 'Поддержка' }, false);
  block = new KnowledgeStore(bound.id);
  block.start();
  block.reviewText(JSON.stringify(BRAIN));
  block.confirm();
  expect(block.getState()).toMatchObject({ review: null, status: 'Знания сохранены. Выберите этот сценарий в меню •••, когда отвечаете клиентам.' });
  expect(block.getState().entry?.scenarioId).toBe(bound.id);
  expect(new ImportStore(block).getState().product).toBe('Облако CRM');
});

it('refuses a package file over the limit and reviews a readable one with its text in the JSON field', async () => {
  block = new KnowledgeStore();
  block.start();
  const panel = new ImportStore(block);
  const file = (text: string) => ({ size: text.length, text: async () => text }) as unknown as File;
  panel.importJsonFile(file('x'.repeat(1_000_001)));
  expect(block.getState().error).toBe(PACKAGE_MESSAGES.tooLarge);
  const text = JSON.stringify(BRAIN);
  panel.importJsonFile(file(text));
  await vi.waitFor(() => expect(block.getState().review?.brain.product).toBe('Облако CRM'));
  expect(block.getState()).toMatchObject({ json: text, error: '' });
});

it('says whether copying worked', async () => {
  block = new KnowledgeStore();
  const refused = new ImportStore(block, { writeText: () => Promise.reject(new Error('denied')) });
  refused.start();
  await refused.copyPrompt();
  expect(refused.getState().copyNote).toBe('Не удалось скопировать запрос');
  const copied: string[] = [];
  const panel = new ImportStore(block, { writeText: async (text) => void copied.push(text) });
  panel.start();
  await panel.copyPrompt();
  expect(panel.getState().copyNote).toBe('Запрос скопирован — отправьте его своему Claude');
  expect(copied[0]).toMatch(/^Собери пакет знаний/);
});
