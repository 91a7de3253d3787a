import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../bridge';
import type { UpdateSnapshot } from '../../commands';
import UpdateWindow, { clockTime, updateView } from './UpdateWindow';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const base: UpdateSnapshot = {
  updates_enabled: true,
  phase: 'idle',
  current_version: '1.0.0',
  pending_version: null,
  target_version: null,
  last_checked: null,
  downloaded: 0,
  total: null,
  error_code: null,
  error_message: null,
};
const status = (change: Partial<UpdateSnapshot>): UpdateSnapshot => ({ ...base, ...change });

describe('update window texts', () => {
  it.each<[string, UpdateSnapshot | null, string, string]>([
    ['no status yet', null, 'Обновления Zarodezire', 'Получаем состояние приложения…'],
    ['idle', status({}), 'Обновления Zarodezire', 'Сейчас запущена версия 1.0.0.'],
    ['up to date', status({ phase: 'up_to_date' }), 'У вас последняя версия', 'Сейчас запущена версия 1.0.0.'],
    ['checking', status({ phase: 'checking' }), 'Проверяем обновления',
      'Можно продолжать работу. Когда всё будет готово, предложим перезапуск.'],
    ['error while ready', status({ phase: 'error', pending_version: '1.1.0' }), 'Обновление готово',
      'Версия 1.1.0 загружена и проверена. Нажмите «Обновить и перезапустить», чтобы установить её.'],
    ['installing wins over ready', status({ phase: 'installing', pending_version: '1.1.0' }),
      'Устанавливаем обновление', 'Можно продолжать работу. Когда всё будет готово, предложим перезапуск.'],
    ['error', status({ phase: 'error' }), 'Не удалось обновиться', 'Сейчас запущена версия 1.0.0.'],
    ['protected', status({ updates_enabled: false, pending_version: '1.1.0' }), 'Локальная сборка защищена',
      'Версия 1.0.0 собрана для разработки или тестирования. Обновления отключены, чтобы сохранить локальные изменения.'],
  ])('%s', (_, s, title, lead) => {
    const view = updateView(s);
    expect(view.title).toBe(title);
    expect(view.lead).toBe(lead);
  });

  it.each<[number, number | null, number | null]>([
    [512, 1024, 50],
    [2048, 1024, 100],
    [5, 1000, 1],
    [100, 0, null],
    [100, null, null],
  ])('%i of %s bytes is %s percent', (downloaded, total, percent) => {
    expect(updateView(status({ phase: 'downloading', downloaded, total })).percent).toBe(percent);
  });

  it('footnotes', () => {
    expect(updateView(status({})).footnote).toBe('Проверяем автоматически каждые 15 минут.');
    const at = new Date(2026, 11, 17, 9, 5).getTime();
    expect(clockTime(at)).toBe('09:05');
    expect(updateView(status({ last_checked: at })).footnote).toBe(
      'Проверяем автоматически каждые 15 минут. Последняя проверка: 09:05.',
    );
    expect(updateView(status({ phase: 'ready', pending_version: '1.1.0' })).footnote).toBe(
      'Можно перезапустить позже через меню Zarodezire.',
    );
    expect(updateView(status({ updates_enabled: false, last_checked: at })).footnote).toBe(
      'Чтобы вернуться к автообновлениям, установите официальный релиз вручную с vantorelie.ru. Он заменит эту сборку.',
    );
  });
});

let container: HTMLDivElement | null = null;
afterEach(() => {
  container?.remove();
  container = null;
  setTransport(null);
});

async function mount(answer: (name: string) => Promise<unknown>) {
  const calls: string[] = [];
  setTransport({ invoke: (name) => (calls.push(name), answer(name)) });
  container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  await act(async () => root.render(<UpdateWindow />));
  await act(async () => {});
  return { el: container, calls };
}

const buttons = (el: HTMLElement) => [...el.querySelectorAll('button')];

describe('update window', () => {
  it('waits for the status with the check disabled, then follows update-status', async () => {
    const { el } = await mount(() => new Promise(() => undefined));
    expect(el.querySelector('.update-mark')!.textContent).toBe('↻');
    expect(buttons(el).map((b) => [b.textContent, b.disabled])).toEqual([
      ['Проверить обновления', true],
      ['Закрыть', false],
    ]);
    await act(async () => window.__vuvo_receive!('update-status', status({ phase: 'downloading', total: null })));
    expect(el.querySelector('progress')!.hasAttribute('value')).toBe(false);
    expect(el.querySelector('.update-progress span')!.textContent).toBe('Загрузка…');
    expect(buttons(el)[0].textContent).toBe('Обновление…');
    await act(async () => window.__vuvo_receive!('update-status', status({ phase: 'ready', pending_version: '1.1.0', error_message: 'Нет доступа' })));
    expect(el.querySelector('.update-mark')!.textContent).toBe('✓');
    expect(el.querySelector('[role=alert]')!.textContent).toBe('Нет доступа');
    expect(buttons(el).map((b) => b.textContent)).toEqual(['Обновить и перезапустить', 'Позже']);
  });

  it('calls the commands and says so when one fails', async () => {
    const { el, calls } = await mount(async (name) => {
      if (name === 'update_status') return status({ phase: 'ready', pending_version: '1.1.0' });
      if (name === 'restart_update') throw 'Проверьте обновления, чтобы загрузить установщик.';
      return null;
    });
    await act(async () => buttons(el)[0].click());
    expect(calls).toContain('restart_update');
    expect(el.querySelector('[role=alert]')!.textContent).toBe('Не удалось выполнить действие. Попробуйте ещё раз.');
    await act(async () => buttons(el)[1].click());
    expect(calls).toContain('defer_update');
    expect(el.querySelector('[role=alert]')).toBeNull();
  });

  it('has no primary button in a protected build', async () => {
    const { el } = await mount(async () => status({ updates_enabled: false }));
    expect(buttons(el).map((b) => b.textContent)).toEqual(['Закрыть']);
  });

  it('reports a status it cannot get', async () => {
    const { el } = await mount(async () => {
      throw 'no';
    });
    expect(el.querySelector('[role=alert]')!.textContent).toBe(
      'Не удалось получить состояние обновления. Закройте окно и попробуйте ещё раз.',
    );
  });
});
