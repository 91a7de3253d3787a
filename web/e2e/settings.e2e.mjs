// The settings window in Debian's Chromium, against the real core on the browser test host and the
// loopback stand-in service: the hotkey recorder, the history page, a new scenario followed by the
// tray, the service address check, a company-knowledge import from a PDF, and signing in end to
// end (the host records the browser address instead of opening it, and hands the service's
// program link to the core as a second launch of the program would).
//
//   node web/e2e/settings.e2e.mjs <build dir>      (the build must have the target "testhost")
//
// Prints one PASS / FAIL line per check; exits 1 when any check fails or time runs out.
import { textPdf } from './pdf.mjs';
import { join } from 'node:path';
import { startStandIn } from '../../tools/standin/server.mjs';
import {
  check, expectEqual, startHost, buildDirFrom, hostBinary, pageContract, tempProfile, launchChromium, firstPage,
  teardown, runTest, hostRoutes, screenshotFolder, endRun,
} from './harness.mjs';

const TOTAL_LIMIT_MS = 170_000;
const WAIT_MS = 15_000;

const hostLog = [];
const pageLog = [];

const DAY = 86_400_000;
const HISTORY = [
  { id: 'h1', at: Date.now() - 60_000, app: 'Telegram', tone: 'Уверенно', mode: 'reply', context: 'Когда отпуск?',
    variants: ['В августе', 'Пока не знаю'], picked: 0 },
  { id: 'h2', at: Date.now() - 2 * DAY, app: 'Slack', tone: 'Коротко', mode: 'field', context: 'Отчёт готов?',
    variants: ['Да', 'Почти', 'Завтра'] },
];

async function main() {
  const buildDir = buildDirFrom(process.argv[2]);
  const binary = hostBinary(buildDir);
  const shots = screenshotFolder(buildDir, 'settings-e2e');

  const standIn = await startStandIn(0);
  const service = `http://127.0.0.1:${standIn.port}`;
  // On the simulated desktop, whose "open" verb records the links the page opens.
  const host = startHost(binary, ['--simulated-desktop'], hostLog);
  const profile = tempProfile('vuvo-e2e-settings-');
  let context;
  try {
    const origin = `http://127.0.0.1:${await host.port}`;
    const hostCall = hostRoutes(origin);
    context = await launchChromium(profile, { viewport: { width: 760, height: 720 } });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
    // The window label comes from "?label=", "setup" by default.
    await context.addInitScript(pageContract, { origin, labelFromAddress: 'setup' });
    const page = await firstPage(context, pageLog, { waitMs: WAIT_MS });

    // Local storage is the origin's: seed it from a page that renders nothing, then open the settings.
    await page.goto(`${origin}/index.html?label=none`);
    await page.evaluate(({ service, history }) => {
      localStorage.setItem('onboarded', '1');
      localStorage.setItem('api_base', service);
      localStorage.setItem('history', JSON.stringify(history));
    }, { service, history: HISTORY });
    // The main window's page keeps the tray's scenario menu current.
    const main = await context.newPage();
    main.on('pageerror', (error) => pageLog.push(`main page error: ${error.message}`));
    await main.goto(`${origin}/index.html?label=main`);
    await page.goto(`${origin}/index.html?label=setup`);
    await page.getByRole('heading', { name: 'Настройки' }).waitFor();
    // The program keeps its own record of a finished guide: without it, showing the window opens the guide.
    await page.evaluate(() => window.__VUVO_TRANSPORT__.invoke('finish_onboarding', { close: false }));
    const tab = (name) => page.getByRole('tab', { name }).click();

    await check('at the window\'s smallest size every tab and every control of every panel stays inside', async () => {
      const wide = page.viewportSize();
      await page.setViewportSize({ width: 600, height: 600 });
      try {
        const faults = [];
        for (const id of ['inline', 'answers', 'about', 'sources', 'app']) {
          await page.locator('#section-tab-' + id).click();
          faults.push(...await page.evaluate((id) => {
            const bar = document.querySelector('[role="tablist"]');
            const panel = document.getElementById('section-' + id).getBoundingClientRect();
            const out = bar.scrollWidth > bar.clientWidth ? [`the tab bar needs ${bar.scrollWidth} of ${bar.clientWidth} px`] : [];
            for (const el of document.getElementById('section-' + id).querySelectorAll('*')) {
              const box = el.getBoundingClientRect();
              if (box.width > 0 && (box.left < panel.left - 0.5 || box.right > panel.right + 0.5)) {
                out.push(`${id}: ${el.tagName.toLowerCase()} "${(el.textContent ?? '').trim().slice(0, 30)}" spans ${Math.round(box.left)}–${Math.round(box.right)}`);
              }
            }
            return out;
          }, id));
        }
        if (faults.length) throw new Error(faults.slice(0, 8).join('; '));
      } finally {
        await page.setViewportSize(wide);
      }
    });

    await check('the recorder refuses a reserved shortcut and saves and registers a free one', async () => {
      await tab('Автоподсказки и сочетание');
      const before = await hostCall('/__test/shortcuts');
      await page.getByRole('button', { name: 'Записать своё' }).click();
      await page.getByText('Нажмите нужные клавиши вместе, например Ctrl+Alt+J. Esc - отмена.').waitFor();
      await page.keyboard.press('Control+Alt+KeyS');
      await page.getByText('Это сочетание занято системой, выберите другое.').waitFor();
      await page.keyboard.press('Control+Alt+KeyU');
      await page.getByRole('button', { name: 'Ctrl+Alt+U', pressed: true }).waitFor();
      const info = await page.evaluate(() => window.__VUVO_TRANSPORT__.invoke('get_hotkey', {}));
      expectEqual([info.id, info.label], ['custom:control+alt+KeyU|Ctrl+Alt+U', 'Ctrl+Alt+U'], 'hotkey');
      const after = await hostCall('/__test/shortcuts');
      if (JSON.stringify(after) === JSON.stringify(before)) throw new Error(`the held shortcuts did not change: ${JSON.stringify(after)}`);
      expectEqual(await page.evaluate(() => localStorage.getItem('hotkey_label')), 'Ctrl+Alt+U', 'stored label');
      await page.screenshot({ path: join(shots, 'inline.png') });
    });

    await check('the history page searches, copies and clears', async () => {
      await tab('Приложение');
      await page.getByRole('button', { name: 'Открыть' }).click();
      await page.getByRole('heading', { name: 'История ответов' }).waitFor();
      await page.getByText('2 запроса из окна вариантов, выбрали ответ в 1.', { exact: false }).waitFor();
      await page.getByRole('heading', { name: 'Сегодня' }).waitFor();
      expectEqual(await page.getByText('Ответ не выбрали').count(), 1, 'entries without a choice');
      await page.getByLabel('Поиск по истории').fill('ОТПУСК');
      expectEqual(await page.locator('[data-entry]').count(), 1, 'entries found');
      await page.getByRole('button', { name: 'Копировать: ответ 2' }).click();
      await page.getByRole('button', { name: 'Скопировано: ответ 2' }).waitFor();
      expectEqual(await page.evaluate(() => navigator.clipboard.readText()), 'Пока не знаю', 'clipboard');
      await page.getByLabel('Поиск по истории').fill('нет такого');
      await page.getByText('Ничего не нашли.').waitFor();
      await page.screenshot({ path: join(shots, 'history.png') });
      await page.getByRole('button', { name: 'Очистить историю' }).click();
      await page.getByRole('button', { name: 'Точно удалить всё?' }).click();
      await page.getByText('Здесь появятся сообщения, на которые вы отвечали в окне вариантов', { exact: false }).waitFor();
      expectEqual(await page.evaluate(() => localStorage.getItem('history')), null, 'stored history');
      await page.getByRole('button', { name: 'К настройкам' }).click();
      await page.getByRole('tab', { name: 'Приложение', selected: true }).waitFor();
    });

    await check('a new scenario becomes the active one and the tray follows', async () => {
      await tab('Ответы');
      await page.getByRole('button', { name: '+ Добавить сценарий' }).click();
      await page.locator('[data-kind="colleagues"]').click();
      expectEqual(await page.getByLabel('Название').inputValue(), 'С коллегами', 'suggested name');
      await page.getByRole('button', { name: 'Сохранить', exact: true }).click();
      const id = await page.evaluate(() => localStorage.getItem('active_writing_scenario'));
      if (!id) throw new Error('no active scenario');
      expectEqual(await page.locator('#active-scenario').inputValue(), id, 'chosen in "Сейчас отвечаю"');
      for (let i = 0; ; i++) {
        const items = await hostCall('/__test/tray-items');
        const item = items.find((entry) => entry.id === 'scenario:' + id);
        if (item?.checked && item.text === 'С коллегами') break;
        if (i > 50) throw new Error(`the tray did not follow: ${JSON.stringify(items.filter((e) => e.id.startsWith('scenario:')))}`);
        await new Promise((r) => setTimeout(r, 100));
      }
      await page.screenshot({ path: join(shots, 'answers.png') });
    });

    await check('a company-knowledge import reads a generated PDF into a reviewed package', async () => {
      await tab('Источники');
      const block = page.locator('[data-block="knowledge"]');
      await block.getByRole('button', { name: 'Подключить знания компании' }).click();
      await block.getByLabel('Компания или продукт (обязательно)').fill('Облако CRM');
      await block.locator('[data-input="knowledge-files"]').setInputFiles({
        name: 'faq.pdf', mimeType: 'application/pdf', buffer: textPdf(['Delivery takes one hour.', 'Support works from 9 to 18.']),
      });
      await block.getByText('Готово к проверке: 1 источников').waitFor({ timeout: 30_000 });
      await block.getByRole('button', { name: 'Проверить и подключить' }).click();
      await block.getByText('Проверьте знания: Облако CRM').waitFor();
      const facts = await block.locator('[data-list="facts"] li').allTextContents();
      if (!facts.some((f) => f.includes('Delivery takes one hour.'))) throw new Error(`facts: ${JSON.stringify(facts)}`);
      await block.getByRole('button', { name: 'Подтвердить знания и включить' }).click();
      await block.getByText('Знания сохранены. Выберите этот сценарий в меню •••, когда отвечаете клиентам.').waitFor();
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('support_brains_v2')));
      const entries = Object.values(stored);
      expectEqual(entries.length, 1, 'stored packages');
      expectEqual(entries[0].brain.product, 'Облако CRM', 'product');
      await page.screenshot({ path: join(shots, 'sources.png') });
    });

    const signins = async () => (await fetch(service + '/__stand-in/signins')).json();
    const poll = async (what, read) => {
      for (let i = 0; ; i++) {
        const value = await read();
        if (value) return value;
        if (i > 100) throw new Error(`no ${what}`);
        await new Promise((r) => setTimeout(r, 100));
      }
    };
    // Starts a provider's sign-in from its chip; the user's browser follows the recorded link,
    // and the service's page carries the program link. Answers the sign-in the service made.
    const oauth = async (title, id) => {
      await tab('Приложение');
      const opened = (await hostCall('/__test/opened')).length;
      const seen = (await signins()).length;
      await page.getByRole('button', { name: title, exact: true }).click();
      const url = await poll('opened link', async () => (await hostCall('/__test/opened'))[opened]);
      if (!url.startsWith(`${service}/v1/auth/oauth/${id}/start?client_nonce=`)) throw new Error(`opened ${url}`);
      const html = await (await fetch(url)).text();
      if (!html.includes('vantorelie://auth?token=')) throw new Error('the service page has no program link');
      return poll('sign-in at the service', async () => (await signins())[seen]);
    };
    const handOver = (token) => hostCall('/__test/deep-link', { url: `vantorelie://auth?token=${encodeURIComponent(token)}` });

    await check('an OAuth sign-in: link opened, program link handed over, account shown', async () => {
      const signin = await oauth('Яндекс', 'yandex');
      await handOver(signin.token);
      await page.getByText('Вход через Яндекс ID').waitFor();
      await page.getByText('yandex-user@example.test').waitFor();
      expectEqual(await page.evaluate(() => localStorage.getItem('token')), signin.token, 'stored token');
      await page.screenshot({ path: join(shots, 'app.png') });
      await page.getByRole('button', { name: 'Выйти' }).click();
    });

    await check('an e-mail sign-in completes through the program link', async () => {
      const seen = (await signins()).length;
      const email = page.getByLabel('Почта для входа');
      await email.fill('userexample.test');
      expectEqual(await page.getByRole('button', { name: 'Прислать ссылку' }).isDisabled(), true, 'button without "@"');
      await email.fill('user@example.test');
      await page.getByRole('button', { name: 'Прислать ссылку' }).click();
      await page.getByText('Письмо отправлено. Откройте ссылку из него на этом компьютере.').waitFor();
      const signin = await poll('e-mail sign-in', async () => (await signins())[seen]);
      await handOver(signin.token);
      await page.getByText('Вход через почта').waitFor();
      await page.getByRole('button', { name: 'Выйти' }).click();
    });

    await check('a sign-in whose time ran out completes as "expired", one from an earlier start is refused', async () => {
      const late = await oauth('VK', 'vk');
      // Fifteen minutes later: the pending sign-in has run out.
      await page.evaluate(() => {
        const pending = JSON.parse(localStorage.getItem('pending_login'));
        localStorage.setItem('pending_login', JSON.stringify({ ...pending, expires: Date.now() - 1 }));
      });
      await handOver(late.token);
      await page.getByText('Вход не завершён: ссылка устарела или вход начат не в этом окне.').waitFor();
      expectEqual(await page.evaluate(() => localStorage.getItem('account')), null, 'account');
      await page.getByRole('button', { name: 'Начать вход заново' }).click();
      expectEqual(await page.getByText('Вход не завершён:', { exact: false }).count(), 0, 'failure line after restart');

      const earlier = await oauth('Сбер', 'sber');
      await oauth('Сбер', 'sber');
      await handOver(earlier.token);
      await page.getByText('Вход не завершён: сервер не подтвердил эту ссылку.').waitFor();
      expectEqual(await page.evaluate(() => localStorage.getItem('token')), null, 'token');
    });

    await check('the service address check accepts local http and refuses the rest', async () => {
      await tab('Приложение');
      await page.getByText('Для разработчиков').click();
      const field = page.locator('#server');
      const cases = [
        ['http://example.com', 'Для внешнего сервера нужен https://. Адрес с http:// подходит только для этого компьютера и локальной сети.', service],
        ['https://example.com/?x=1', 'Уберите из адреса логин, пароль и всё после ? или #.', service],
        ['ftp://example.com', 'Адрес должен начинаться с https://', service],
        ['http://192.168.1.20:8080/api/', 'Адрес применён.', 'http://192.168.1.20:8080/api'],
        [service + '/', 'Адрес применён.', service],
      ];
      for (const [typed, status, stored] of cases) {
        await field.fill(typed);
        await field.press('Enter');
        await page.getByText(status, { exact: true }).waitFor();
        expectEqual(await page.evaluate(() => localStorage.getItem('api_base')), stored, `stored after ${typed}`);
      }
    });

    await endRun(context, host);
  } finally {
    await teardown({ context, host, standIn, profile });
  }
}

await runTest({ name: 'the settings test', limitMs: TOTAL_LIMIT_MS, main, hostLog, pageLog, pageLogTail: 60 });
