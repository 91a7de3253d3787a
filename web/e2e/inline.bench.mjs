// How long the inline ghost takes to appear: a messenger's empty field gets the focus on the
// simulated desktop, and the clock runs until the ghost window's page has drawn the suggestion,
// ready for Tab. The stand-in answers the decision call after 100 ms. Everything else is the real
// road: the native runtime's ticks and context read, the main window's page and its service call,
// the ghost page in Chromium. Run on demand, not in CI:
//
//   node web/e2e/inline.bench.mjs <build dir> [runs, default 50]
//
// Prints every run's time and the median in milliseconds.
import { startStandIn } from '../../tools/standin/server.mjs';
import { startHost, buildDirFrom, hostBinary, tempProfile, launchChromium, teardown, hostRoutes } from './harness.mjs';

const REPLY = 'Да, давайте так и сделаем.';
const SERVICE_DELAY_MS = 100;
// The runtime spaces its requests at least 2 s apart; a run starts only after that.
const REQUEST_GAP_MS = 2_100;

// The tests' page contract, with the bench's own marks: when the main page was asked and when it
// replied, and when the ghost page drew the suggestion.
function pageContract({ origin, service }) {
  if (location.origin !== origin) return;
  const label = new URLSearchParams(location.search).get('label') ?? 'main';
  window.__VUVO_LABEL__ = label;
  // The main page's share of the road: from the runtime's request to the page's reply.
  const page = (window.__bench_page = []);
  window.__VUVO_TRANSPORT__ = {
    async invoke(name, args) {
      if (name === 'inline_reply') page.push({ id: args.id, replied: Date.now() });
      const response = await fetch('/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ label, name, args: args ?? {} }),
      });
      const answer = await response.json();
      if (Object.hasOwn(answer, 'err')) throw answer.err;
      return answer.ok;
    },
  };
  document.addEventListener('DOMContentLoaded', () => {
    const events = new EventSource('/events?label=' + encodeURIComponent(label));
    events.onopen = () => {
      window.__bench_open = true;
    };
    events.onmessage = (message) => {
      const { event, payload } = JSON.parse(message.data);
      if (event === 'inline-request') page.push({ id: payload.id, requested: Date.now() });
      window.__vuvo_receive(event, payload);
    };
    // Each time the ghost page shows an acceptable suggestion (its Tab badge), note the moment.
    const shown = (window.__bench_shown = []);
    new MutationObserver(() => {
      const text = document.querySelector('.inline-ghost-text');
      if (text?.querySelector('.inline-tab')) shown.push({ text: text.textContent, at: Date.now() });
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  localStorage.setItem('api_base', service);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

async function main() {
  const binary = hostBinary(buildDirFrom(process.argv[2]));
  const runs = Number(process.argv[3] ?? 50);

  const standIn = await startStandIn(0);
  await fetch(standIn.url + '/__stand-in/script', {
    method: 'POST',
    body: JSON.stringify({ rules: [{ path: '/v1/inline', delayMs: SERVICE_DELAY_MS, always: true }] }),
  });
  const hostLog = [];
  const host = startHost(binary, ['--simulated-desktop'], hostLog);
  const profile = tempProfile('vuvo-bench-chromium-');
  let context;
  try {
    const origin = `http://127.0.0.1:${await host.port}`;
    const drive = hostRoutes(origin);
    context = await launchChromium(profile);
    await context.addInitScript(pageContract, { origin, service: standIn.url });
    const open = async (label) => {
      const page = await context.newPage();
      await page.goto(`${origin}/index.html?label=${label}`);
      await page.waitForFunction(() => window.__bench_open === true);
      return page;
    };
    const mainPage = await open('main');
    for (let i = 0; i < 200; i++) {
      const made = await drive('/__test/window', { label: 'inline-ghost' }).then(() => true, () => false);
      if (made) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    const ghost = await open('inline-ghost');
    await new Promise((r) => setTimeout(r, 500)); // the surface has reported ready

    const times = [];
    const pageTimes = [];
    const beforeTimes = [];
    const afterTimes = [];
    for (let run = 1; run <= runs; run++) {
      await new Promise((r) => setTimeout(r, REQUEST_GAP_MS));
      const started = Date.now();
      // A new conversation each time, so that no cached answer shortens the road.
      await drive('/__test/desktop/chat', { app: 'Telegram', messages: [{ role: 'them', text: `Вопрос номер ${run}: когда созвонимся?` }] });
      const handle = await ghost.waitForFunction(([since, text]) => window.__bench_shown.find((s) => s.at >= since
        && s.text === text + 'Tab')?.at, [started, REPLY], { timeout: 15_000 });
      const ms = (await handle.jsonValue()) - started;
      times.push(ms);
      const share = await mainPage.evaluate(() => {
        const marks = window.__bench_page.splice(0);
        const asked = marks.findLast((m) => m.requested);
        const answered = asked && marks.find((m) => m.replied && m.id === asked.id);
        return answered ? { asked: asked.requested, replied: answered.replied } : null;
      });
      if (share) {
        pageTimes.push(share.replied - share.asked);
        beforeTimes.push(share.asked - started);
        afterTimes.push(started + ms - share.replied);
      }
      console.log(`run ${run}: ${ms} ms` + (share
        ? ` (field to request ${share.asked - started} ms, main page ${share.replied - share.asked} ms, reply to ghost ${started + ms - share.replied} ms)`
        : ''));
    }
    console.log(`median over ${times.length} runs: ${median(times)} ms (min ${Math.min(...times)}, max ${Math.max(...times)}; the service answered after ${SERVICE_DELAY_MS} ms)`);
    console.log(`medians of the parts: field to request ${median(beforeTimes)} ms, main page (request to reply) `
      + `${median(pageTimes)} ms, reply to ghost ${median(afterTimes)} ms`);
  } catch (error) {
    if (hostLog.length) console.log(`--- test host stderr\n${hostLog.join('\n')}`);
    throw error;
  } finally {
    await teardown({ context, host, standIn, profile });
  }
}

await main();
