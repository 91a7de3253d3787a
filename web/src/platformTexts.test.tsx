import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, expect, it, vi } from 'vitest';
import Access, { accessLead } from './pages/setup/onboarding/Access';
import { screenshotKeys } from './pages/setup/tabs/App';
import { uvInstall } from './pages/setup/tabs/Knowledge';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const WEBKITGTK = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15';

afterEach(() => {
  vi.unstubAllGlobals();
  document.body.replaceChildren();
});

// Texts that name the desktop keep the Windows wording on Windows and never name Windows here.
it.each([
  ['access lead', accessLead, 'Vuvodidizo читает видимые сообщения и вставляет ответ в выбранное поле Windows.', 'Vuvodidizo читает видимые сообщения и вставляет ответ в выбранное поле ввода.'],
  ['screenshot keys', screenshotKeys, 'Win+Shift+S', 'Print Screen'],
  ['uv install', (p: 'windows' | 'linux') => Object.values(uvInstall(p)).join(' | '),
    'в PowerShell | winget install --id=astral-sh.uv -e | в PowerShell',
    'в терминале | curl -LsSf https://astral.sh/uv/install.sh | sh | в терминал'],
])('%s: Windows and Linux wording', (_name, text, windows, linux) => {
  expect(text('windows')).toBe(windows);
  expect(text('linux')).toBe(linux);
});

it('the access step in a Linux web view names no Windows', async () => {
  vi.stubGlobal('navigator', { ...navigator, userAgent: WEBKITGTK });
  const container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  await act(async () =>
    root.render(
      <Access permissions={null} failed={false} hotkeyLabel="Ctrl+Alt+Space" inline="on" message="" progress={null}
        onBack={() => {}} onNext={() => {}} onRecheck={() => {}} />,
    ),
  );
  expect(container.textContent).toContain('вставляет ответ в выбранное поле ввода.');
  expect(container.textContent).not.toMatch(/Windows|Win\+/);
  await act(async () => root.unmount());
});
