// Reply variants in Debian's Chromium, from the built pages: the browser test host serves the
// embedded pages under their policy, the main window's page publishes its own service client
// (the test's start-up script asks for it), and the loopback stand-in plays the service, checking
// every variants request strictly. Each failure script the stand-in knows must end the call with
// the right single callback, and no planted secret may reach the service.
//
//   node web/e2e/variants.e2e.mjs <build dir>      (the build must have the target "testhost")
//
// Prints one PASS / FAIL line per check; exits 1 when any check fails or time runs out.
import { startStandIn } from '../../tools/standin/server.mjs';
import {
  check, expectEqual, withTimeout, startHost, buildDirFrom, hostBinary, pageContract, tempProfile, launchChromium,
  firstPage, teardown, runTest, standInControl, checkNoPageErrors, endRun,
} from './harness.mjs';

const TOTAL_LIMIT_MS = 150_000;
const WAIT_MS = 20_000;
const LABEL = 'main';

// The stand-in's variants for the tone "short".
const SHORT = ['Да, договорились.', 'Хорошо, сделаю.', 'Принято.'];
const REQUEST = {
  context: 'Созвонимся завтра?', draft: '', tone: 'short', app: 'Telegram', n: 3,
  messages: [{ role: 'them', sender: 'Анна', text: 'Созвонимся завтра?' }],
};

const hostLog = [];
const pageLog = [];

// In the page: one `suggest` call, everything it reported, in order. With `abortAfter`, the
// caller aborts once that many pieces arrived, then waits a little for anything late.
async function runSuggest([request, abortAfter]) {
  const calls = [];
  const caller = new AbortController();
  let pieces = 0;
  await window.__vuvoService.suggest(request, {
    onContext: (summary) => calls.push(['context', summary]),
    onDelta: (index, piece) => {
      calls.push(['delta', index, piece]);
      if (++pieces === abortAfter) caller.abort();
    },
    onVariant: (index, text) => calls.push(['variant', index, text]),
    onDone: () => calls.push(['done']),
    onError: (code) => calls.push(['error', code]),
  }, caller.signal);
  if (abortAfter) await new Promise((done) => setTimeout(done, 500));
  return calls;
}

const terminals = (calls) => calls.filter(([kind]) => kind === 'done' || kind === 'error').map((c) => c.join(' '));
const variantTexts = (calls) => calls.filter(([kind]) => kind === 'variant').map(([, , text]) => text);
const streamedTexts = (calls) => {
  const texts = [];
  for (const [kind, index, piece] of calls) if (kind === 'delta') texts[index] = (texts[index] ?? '') + piece;
  return texts;
};

async function main() {
  const binary = hostBinary(buildDirFrom(process.argv[2]));

  const standIn = await startStandIn(0);
  const control = standInControl(standIn);
  const suggestRequests = () => control('/__stand-in/requests?path=/v1/suggest');
  const host = startHost(binary, [], hostLog);
  const profile = tempProfile();
  let context;
  try {
    const origin = `http://127.0.0.1:${await host.port}`;
    context = await launchChromium(profile);
    // The page publishes its service client, which talks to the stand-in as the developer's
    // service override; it gets no event stream.
    await context.addInitScript(pageContract, {
      origin, label: LABEL, events: false, exposeService: true, storage: { api_base: standIn.url },
    });
    const page = await firstPage(context, pageLog, { waitMs: WAIT_MS });

    // Each run starts from a clean stand-in with the given failure script.
    const scripted = async (rules, request = REQUEST, abortAfter = 0) => {
      await control('/__stand-in/reset', {});
      if (rules.length) await control('/__stand-in/script', { rules: rules.map((r) => ({ path: '/v1/suggest', ...r })) });
      return withTimeout(page.evaluate(runSuggest, [request, abortAfter]), WAIT_MS, 'suggest');
    };

    await check('the main window\'s page publishes its own service client', async () => {
      const served = await page.goto(`${origin}/index.html`);
      expectEqual(served.status(), 200, 'status');
      await page.waitForFunction(() => typeof window.__vuvoService?.suggest === 'function');
      const scripts = await page.evaluate(() => [...document.scripts].map((s) => s.src.replace(location.origin, '')));
      if (!scripts.every((src) => src.startsWith('/assets/'))) throw new Error(`scripts not from the page assets: ${scripts}`);
    });

    await check('three variants stream from the stand-in through the built page', async () => {
      const calls = await scripted([]);
      expectEqual(calls[0]?.[0], 'context', 'the first callback');
      expectEqual(calls.filter(([kind]) => kind === 'context').length, 1, 'context summaries');
      expectEqual(calls[0][1].messages, 1, 'messages in the summary');
      expectEqual(variantTexts(calls), SHORT, 'variants');
      expectEqual(streamedTexts(calls), SHORT, 'streamed pieces');
      expectEqual(terminals(calls), ['done'], 'final callbacks');
      const [request] = await suggestRequests();
      expectEqual(request.headers.origin, origin, 'origin of the request (sent by the page)');
      expectEqual(request.body.context, REQUEST.messages, 'context');
      expectEqual([request.body.reply_to, request.body.target_app, request.body.mode], ['Созвонимся завтра?', 'Telegram', 'variants'],
        'reply_to, target_app and mode');
    });

    const scripts = [
      ['chunks of 7 bytes', [{ chunkBytes: 7 }], SHORT, ['done']],
      ['UTF-8 characters split across chunks', [{ splitUtf8: true }], SHORT, ['done']],
      ['CRLF line ends', [{ crlf: true, chunkBytes: 5 }], SHORT, ['done']],
      ['a variant index of 3', [{ events: [{ event: 'variant.delta', data: { index: 3, delta: 'x' } },
        { event: 'variant.done', data: { index: 0, text: 'поздно' } }, { event: 'done', data: {} }] }], [], ['error server']],
      ['no "done" after the variants', [{ omitDone: true }], SHORT, ['error server']],
      ['an "error" event', [{ events: [{ event: 'error', data: {} }] }], [], ['error server']],
      ['a dropped connection', [{ destroy: true, always: true }], [], ['error offline']],
    ];
    for (const [name, rules, variants, ends] of scripts) {
      await check(`failure script: ${name}`, async () => {
        const calls = await scripted(rules);
        expectEqual(variantTexts(calls), variants, 'variants');
        expectEqual(terminals(calls), ends, 'final callbacks');
      });
    }

    await check('failure script: a stalled stream aborted by the caller ends with no callback', async () => {
      const calls = await scripted([{ hangAfter: 2 }], REQUEST, 1);
      expectEqual(calls.map(([kind]) => kind), ['context', 'delta'], 'callbacks');
    });

    await check('failure script: a 401 renews the token and sends the same body once more', async () => {
      await page.evaluate(() => window.__vuvoService.getToken());
      const before = await page.evaluate(() => localStorage.getItem('token'));
      const calls = await scripted([{ status: 401 }]);
      expectEqual(variantTexts(calls), SHORT, 'variants');
      expectEqual(terminals(calls), ['done'], 'final callbacks');
      expectEqual(calls.filter(([kind]) => kind === 'context').length, 1, 'context summaries');
      const after = await page.evaluate(() => localStorage.getItem('token'));
      if (!after || after === before) throw new Error('the token was not renewed');
      const [refused, accepted] = await suggestRequests();
      expectEqual(accepted?.body, refused?.body, 'the second body');
      expectEqual([refused.headers.authorization, accepted.headers.authorization], [`Bearer ${before}`, `Bearer ${after}`],
        'tokens sent');
    });

    await check('no planted secret reaches the service', async () => {
      const secrets = ['sk-' + 'Q9'.repeat(10), 'ghp_' + 'W8'.repeat(12), 'E7e7E7e7E7e7', 'R6r6R6r6R6r6', 'T5t5T5t5T5t5'];
      const [sk, ghp, bearer, password, query] = secrets;
      const calls = await scripted([], {
        ...REQUEST,
        context: `Вот ключ ${sk}`,
        draft: `пароль: ${password}`,
        messages: [
          { role: 'them', sender: `Анна ${ghp}`, text: `Authorization: Bearer ${bearer}` },
          { role: 'me', text: `https://example.test/cb?token=${query}&x=1` },
        ],
        notes: [`заметка ${ghp}`],
      });
      expectEqual(terminals(calls), ['done'], 'final callbacks');
      const [request] = await suggestRequests();
      const sent = JSON.stringify(request.body);
      const leaked = secrets.filter((secret) => sent.includes(secret));
      expectEqual(leaked, [], 'secrets in the request');
      if (!sent.includes('[скрыто]')) throw new Error('nothing was redacted');
    });

    await checkNoPageErrors(pageLog);
    await endRun(context, host);
  } finally {
    await teardown({ context, host, standIn, profile });
  }
}

await runTest({ name: 'the variants browser test', limitMs: TOTAL_LIMIT_MS, main, hostLog, pageLog });
