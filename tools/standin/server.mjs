// Loopback stand-in for the maker's web service. It answers the paths, headers, bodies and answer
// fields the pages rely on with deterministic data, records every request for assertions, and can
// be scripted to fail in each way the client must survive. It makes no outgoing connection at all.
//
//   node tools/standin/server.mjs --port 0      (prints "listening <port>" as its first line)
//
// Control endpoints (not recorded): GET /__stand-in/requests[?path=...], POST /__stand-in/reset,
// GET|POST /__stand-in/script, GET /__stand-in/signins. See README.md.

import http from 'node:http';
import { randomUUID } from 'node:crypto';
import nodePath from 'node:path';
import { fileURLToPath } from 'node:url';

const BODY_LIMIT = 8 * 1024 * 1024;
const UUID_FORM = /^[0-9a-fA-F-]{36}$/;

const TONE_TEXTS = {
  confident: [
    'Да, давайте так и сделаем. Я всё подготовлю к завтрашнему утру.',
    'Согласен, это лучший вариант. Беру на себя и напишу, как будет готово.',
    'Отлично, договорились. Завтра пришлю результат.',
  ],
  calm: [
    'Понимаю, давайте спокойно всё обсудим.',
    'Хорошо, не торопимся. Вернусь с ответом чуть позже.',
    'Спасибо, что написали. Разберёмся без спешки.',
  ],
  short: ['Да, договорились.', 'Хорошо, сделаю.', 'Принято.'],
  humor: [
    'Звучит как план, который даже я не смогу испортить.',
    'Договорились! Если что, виноват кот.',
    'Принято, записал на самом видном месте — на холодильнике.',
  ],
  flirt: [
    'С тобой я бы обсудил это лично, за чашкой кофе.',
    'Ты умеешь задавать правильные вопросы.',
    'Кажется, это лучшее сообщение за сегодня.',
  ],
  work: [
    'Принято. Подготовлю материалы и вернусь с ответом до конца дня.',
    'Спасибо, задачу взял в работу. Срок — завтра до 12:00.',
    'Согласовано. Зафиксирую договорённости в письме.',
  ],
};

const PROVIDERS = [
  { id: 'email', title: 'Почта' },
  { id: 'yandex', title: 'Яндекс' },
  { id: 'vk', title: 'VK' },
  { id: 'sber', title: 'Сбер' },
];

// The update manifest of the program's update check. Its version is below every real one, so a
// build aimed at the stand-in checks, finds nothing newer and downloads nothing.
const UPDATE_MANIFEST = {
  version: '0.0.0',
  notes: '',
  pub_date: '2026-01-01T00:00:00Z',
  platforms: { 'windows-x86_64': { url: '', signature: '' } },
};

const TONE_IDS = ['confident', 'calm', 'short', 'humor', 'flirt', 'work'];
const role = (id, title, where, labels, scenarios, red_lines, sample) => ({
  id, title, where, available: true,
  tone_labels: Object.fromEntries(TONE_IDS.map((tone, i) => [tone, labels[i]])),
  scenarios, red_lines, sample,
});
const ROLES = [
  role('sales', 'Продажи', 'Telegram, WhatsApp, почта',
    ['Уверенно', 'Снять возражение', 'Коротко', 'Разрядить', 'Тепло', 'Следующий шаг'],
    ['Клиент пропал после КП', '«Дорого»', 'Перенос встречи в последний момент'],
    ['Не обещай скидок и сроков, о которых человек не писал', 'Не дави и не манипулируй дефицитом'],
    'Посмотрели ваше предложение. Честно, дороговато для нас сейчас.'),
  role('recruiting', 'Рекрутинг', 'Telegram, LinkedIn, сайты вакансий',
    ['Уверенно', 'Бережно', 'Коротко', 'Легко', 'Заинтересовать', 'По делу'],
    ['Отказ кандидату', 'Кандидат торгуется по зарплате', 'Холодное первое сообщение'],
    ['Не обещай оффер и цифры, которых нет в переписке', 'Отказ без оценок личности кандидата'],
    'Спасибо за приглашение, но меня интересует вилка от 350 на руки. Это реально?'),
  role('freelance', 'Фриланс', 'Telegram, почта, биржи',
    ['Твёрдо', 'Спокойно', 'Коротко', 'С юмором', 'Дружелюбно', 'По договору'],
    ['Клиент просит правки сверх ТЗ', 'Напомнить об оплате', 'Сдвинуть дедлайн'],
    ['Не соглашайся на бесплатную работу за человека', 'Не угрожай и не хами клиенту'],
    'Слушай, а можешь ещё быстренько поправить пару экранов? Это же мелочь, думаю, бесплатно.'),
  role('personal', 'Личное', 'Telegram, WhatsApp, дейтинг',
    ['Уверенно', 'Спокойно', 'Коротко', 'С юмором', 'Флирт', 'Серьёзно'],
    ['Диалог затухает', 'Нужно отказать и не обидеть', 'Неловкий вопрос'],
    ['Без пошлости и давления', 'Не шути над собеседником'],
    'А ты вообще чем по жизни занимаешься?'),
  role('support', 'Поддержка', 'Чаты поддержки',
    ['Уверенно', 'Спокойно', 'Коротко', 'Мягко', 'Дружелюбно', 'По шагам'],
    ['Вопрос по продукту', 'Проблема со входом', 'Передача специалисту'],
    ['Не выдумывай причины ошибки, сроки решения и компенсации',
      'Опирайся на документацию; если данных нет, уточни вопрос или предложи обратиться к специалисту',
      'Не предлагай покупку вместо решения проблемы'],
    'Не приходит письмо для сброса пароля. Что делать?'),
];

const RECOGNIZED_CHAT = [
  { role: 'them', sender: 'Анна', text: 'Привет! Ты завтра сможешь созвониться?' },
  { role: 'me', sender: '', text: 'Да, после обеда.' },
  { role: 'them', sender: 'Анна', text: 'Отлично, тогда в 15:00.' },
];

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
  'Access-Control-Allow-Headers': 'Authorization, Content-Type, X-Session-Id, X-Request-Id',
  'Access-Control-Allow-Private-Network': 'true',
  'Access-Control-Max-Age': '600',
};

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);
const isText = (v) => typeof v === 'string';

function freshState() {
  return { requests: [], rules: [], tokens: new Map(), signins: [], issued: 0 };
}

/** Creates the stand-in as a Node http.Server; `server.standIn` holds its state for in-process use. */
export function createServer() {
  const state = freshState();
  const server = http.createServer((req, res) => {
    handle(state, req, res).catch((error) => {
      if (!res.headersSent) send(res, 500, { detail: String(error?.message ?? error) });
      else res.destroy();
    });
  });
  server.standIn = state;
  return server;
}

/** Starts a stand-in on 127.0.0.1; port 0 picks a free one. */
export async function startStandIn(port = 0) {
  const server = createServer();
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  const actual = server.address().port;
  return {
    server,
    port: actual,
    url: `http://127.0.0.1:${actual}`,
    close: () => new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(() => resolve());
    }),
  };
}

function send(res, status, body, headers = {}) {
  if (res.destroyed) return;
  if (body === undefined) {
    res.writeHead(status, { ...CORS, ...headers });
    res.end();
    return;
  }
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', ...CORS, ...headers });
  res.end(text);
}

async function readBody(req) {
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > BODY_LIMIT) return { tooLarge: true };
    chunks.push(chunk);
  }
  const text = Buffer.concat(chunks).toString('utf8');
  if (text === '') return { text, json: undefined };
  try {
    return { text, json: JSON.parse(text) };
  } catch {
    return { text, json: undefined, invalid: true };
  }
}

function takeRule(state, method, path) {
  const index = state.rules.findIndex((r) => r.path === path && (!r.method || r.method.toUpperCase() === method));
  if (index < 0) return null;
  const rule = state.rules[index];
  if (!rule.always) {
    rule.times = (rule.times ?? 1) - 1;
    if (rule.times <= 0) state.rules.splice(index, 1);
  }
  return rule;
}

function bearer(state, req) {
  const header = req.headers.authorization ?? '';
  const match = /^Bearer (.+)$/.exec(header);
  return match && state.tokens.has(match[1]) ? { token: match[1], ...state.tokens.get(match[1]) } : null;
}

function issue(state, kind, extra = {}) {
  state.issued += 1;
  const token = `${kind}-${state.issued}-${randomUUID().slice(0, 8)}`;
  state.tokens.set(token, { kind, ...extra });
  return token;
}

async function handle(state, req, res) {
  const url = new URL(req.url ?? '/', 'http://stand-in');
  const path = url.pathname;
  const method = (req.method ?? 'GET').toUpperCase();
  if (method === 'OPTIONS') return send(res, 204, undefined);

  const body = await readBody(req);
  if (body.tooLarge) return send(res, 413, { detail: 'body too large' });

  if (path.startsWith('/__stand-in/')) return control(state, method, path, url, body, res);

  state.requests.push({
    method, path, query: Object.fromEntries(url.searchParams), headers: { ...req.headers },
    body: body.json !== undefined ? body.json : body.text, at: Date.now(),
  });

  const rule = takeRule(state, method, path);
  if (rule?.delayMs) {
    const gone = new Promise((resolve) => res.once('close', resolve));
    await Promise.race([sleep(rule.delayMs), gone]);
    if (res.destroyed || res.writableEnded) return;
  }
  if (rule?.destroy) return req.socket.destroy();
  if (rule && rule.status !== undefined) {
    return send(res, rule.status, rule.raw ?? (rule.body !== undefined ? rule.body : { detail: 'scripted failure' }));
  }
  if (rule?.raw !== undefined && path !== '/v1/suggest') return send(res, 200, rule.raw);
  if (rule?.body !== undefined && path !== '/v1/suggest') return send(res, 200, rule.body);
  if (rule?.badJson && path !== '/v1/suggest') return send(res, 200, '{"not json');

  if (method === 'POST' && body.invalid) return send(res, 400, { detail: 'invalid JSON' });
  return route(state, method, path, url, body.json, req, res, rule);
}

function control(state, method, path, url, body, res) {
  if (path === '/__stand-in/requests' && method === 'GET') {
    const only = url.searchParams.get('path');
    return send(res, 200, only ? state.requests.filter((r) => r.path === only) : state.requests);
  }
  if (path === '/__stand-in/reset' && method === 'POST') {
    state.requests = [];
    state.rules = [];
    state.signins = [];
    if (isObject(body.json) && body.json.tokens === true) state.tokens.clear();
    return send(res, 200, { ok: true });
  }
  if (path === '/__stand-in/script' && method === 'GET') return send(res, 200, state.rules);
  if (path === '/__stand-in/script' && method === 'POST') {
    const rules = isObject(body.json) ? body.json.rules : undefined;
    if (!Array.isArray(rules) || !rules.every((r) => isObject(r) && isText(r.path))) {
      return send(res, 400, { detail: 'expected {"rules": [{"path", ...}]}' });
    }
    if (body.json.replace === true) state.rules = [];
    state.rules.push(...rules.map((r) => ({ ...r })));
    return send(res, 200, { rules: state.rules.length });
  }
  if (path === '/__stand-in/signins' && method === 'GET') return send(res, 200, state.signins);
  return send(res, 404, { detail: 'unknown control path' });
}

const TOKENLESS = new Set(['GET /health', 'POST /v1/auth/device', 'GET /v1/auth/providers', 'POST /v1/auth/email/start',
  'GET /v1/roles', 'GET /downloads/windows/latest.json']);

const unauthorized = (res) => send(res, 401, { detail: 'unauthorized' });

async function route(state, method, path, url, json, req, res, rule) {
  const key = `${method} ${path}`;
  const oauth = /^\/v1\/auth\/oauth\/([^/]+)\/start$/.exec(path);
  if (method === 'GET' && oauth) return oauthStart(state, decodeURIComponent(oauth[1]), url, res);

  // The calls made before there is a token, or with a token of their own, carry none.
  if (TOKENLESS.has(key) && req.headers.authorization !== undefined) {
    return send(res, 400, { detail: `${key} carries no Authorization header` });
  }

  switch (key) {
    case 'GET /health':
      return send(res, 200, { ok: true });

    case 'POST /v1/auth/device': {
      if (!isObject(json) || !/^[0-9a-f]{64}$/.test(json.device_id_hash ?? '') || !isText(json.app_version)) {
        return send(res, 422, { detail: 'device_id_hash and app_version required' });
      }
      return send(res, 200, { access_token: issue(state, 'device', { device: json.device_id_hash }) });
    }

    case 'GET /v1/auth/providers':
      return send(res, 200, { providers: PROVIDERS });

    case 'POST /v1/auth/email/start': {
      if (!isObject(json) || !isText(json.email) || !json.email.includes('@') || !UUID_FORM.test(json.client_nonce ?? '')) {
        return send(res, 422, { detail: 'email and client_nonce required' });
      }
      const token = issue(state, 'signin', { provider: 'email', email: json.email, nonce: json.client_nonce });
      state.signins.push({ token, provider: 'email', email: json.email, client_nonce: json.client_nonce });
      return send(res, 204, undefined);
    }

    case 'GET /v1/auth/me': {
      const who = bearer(state, req);
      if (!who || who.kind !== 'signin') return unauthorized(res);
      return send(res, 200, { client_nonce: who.nonce, provider: who.provider, email: who.email });
    }

    case 'GET /v1/roles':
      return send(res, 200, { roles: ROLES });

    case 'GET /downloads/windows/latest.json':
      return send(res, 200, UPDATE_MANIFEST);
  }

  // Everything below needs a bearer token the stand-in issued.
  if (!bearer(state, req)) return unauthorized(res);

  switch (key) {
    case 'POST /v1/suggest':
      return suggest(json, req, res, rule);
    case 'POST /v1/inline':
      return inline(json, req, res, rule);
    case 'POST /v1/vision/chat':
      if (!isObject(json) || !isText(json.image) || json.image === '' || !isText(json.app)) {
        return send(res, 422, { detail: 'image and app required' });
      }
      return send(res, 200, { messages: RECOGNIZED_CHAT });
    case 'POST /v1/memory/extract':
      return memoryExtract(json, res);
    case 'POST /v1/memory/import':
      return memoryImport(json, res);
    case 'POST /v1/style/profile':
      return styleProfile(json, res);
    case 'POST /v1/knowledge/source':
      return knowledgeSource(json, res);
    case 'POST /v1/events':
      if (!isObject(json) || !Array.isArray(json.events) || !isText(json.session)
        || !json.events.every((e) => isObject(e) && isText(e.name) && Number.isFinite(e.ts))) {
        return send(res, 400, { detail: 'events and session required' });
      }
      return send(res, 204, undefined);
  }
  return send(res, 404, { detail: 'not found' });
}

function oauthStart(state, provider, url, res) {
  const nonce = url.searchParams.get('client_nonce') ?? '';
  if (!PROVIDERS.some((p) => p.id === provider && p.id !== 'email')) return send(res, 404, { detail: 'unknown provider' });
  if (!UUID_FORM.test(nonce)) return send(res, 422, { detail: 'client_nonce required' });
  const email = `${provider}-user@example.test`;
  const token = issue(state, 'signin', { provider, email, nonce });
  state.signins.push({ token, provider, email, client_nonce: nonce });
  const link = `vantorelie://auth?token=${encodeURIComponent(token)}`;
  return send(res, 200, `<!doctype html><meta charset="utf-8"><p>Вход выполнен.</p><p><a href="${link}">${link}</a></p>`,
    { 'Content-Type': 'text/html; charset=utf-8' });
}

// ---- variants stream ----

function sseFrame(event, data) {
  return `event: ${event}\ndata: ${typeof data === 'string' ? data : JSON.stringify(data)}\n\n`;
}

function variantEvents(json) {
  const tone = TONE_TEXTS[json.tone] ? json.tone : 'confident';
  const wanted = json.mode === 'inline' ? 1 : Number.isInteger(json.n) ? Math.min(3, Math.max(1, json.n)) : 3;
  const events = [];
  for (let index = 0; index < wanted; index++) {
    const text = TONE_TEXTS[tone][index];
    for (const piece of text.split(/(?<= )/)) events.push(['variant.delta', { index, delta: piece }]);
    events.push(['variant.done', { index, text }]);
  }
  events.push(['done', {}]);
  return events;
}

/** Splits bytes so that every cut but the last falls inside a multi-byte UTF-8 character. */
function utf8SplittingChunks(bytes, approx = 24) {
  const chunks = [];
  let start = 0;
  let i = approx;
  while (i < bytes.length) {
    while (i < bytes.length && bytes[i] < 0xc0) i++;
    if (i >= bytes.length) break;
    chunks.push(bytes.subarray(start, i + 1));
    start = i + 1;
    i = start + approx;
  }
  chunks.push(bytes.subarray(start));
  return chunks;
}

// What the service accepts on /v1/suggest, checked as strictly as it would be so that a client
// that sends a wrong field fails a test instead of passing it. Answers the complaint, or null.
const SUGGEST_FIELDS = ['context', 'reply_to', 'draft', 'tone', 'lang', 'target_app', 'n', 'mode', 'profile', 'notes',
  'memory', 'support_brain', 'custom_tone'];
const PROFILE_TEXTS = ['role', 'name', 'about', 'style', 'avoid', 'style_profile'];

const textUpTo = (v, limit) => isText(v) && v.length <= limit;
const listOf = (v, limit, item) => Array.isArray(v) && v.length <= limit && v.every(item);

function knowledgeComplaint(brain) {
  if (!isObject(brain)) return 'support_brain must be an object when sent';
  if (!isText(brain.product) || !isText(brain.style)) return 'support_brain.product and .style must be texts';
  if (!listOf(brain.rules, 12, isText)) return 'support_brain.rules must be at most 12 texts';
  if (!listOf(brain.facts, 400, (f) => isObject(f) && isText(f.topic) && isText(f.text) && isText(f.source))) {
    return 'support_brain.facts must be {topic, text, source} items';
  }
  if (!listOf(brain.examples, 20, (e) => isObject(e) && isText(e.question) && isText(e.answer))) {
    return 'support_brain.examples must be {question, answer} items';
  }
  return null;
}

const MCP_FIELDS = ['context', 'draft', 'tone', 'target_app', 'notes'];

function fieldsComplaint(json, fields, optional = []) {
  const unknown = Object.keys(json).filter((key) => !fields.includes(key));
  if (unknown.length) return `unknown fields: ${unknown.join(', ')}`;
  const missing = fields.filter((key) => !optional.includes(key) && !(key in json));
  if (missing.length) return `missing fields: ${missing.join(', ')}`;
  return null;
}

const suggestMessage = (m) => isObject(m) && (m.role === 'me' || m.role === 'them') && textUpTo(m.text, 2000)
  && (m.sender === undefined || isText(m.sender));

// The MCP server package's smaller request: one message at most, its own notes, no request id.
function mcpComplaint(json) {
  const fields = fieldsComplaint(json, MCP_FIELDS);
  if (fields) return fields;
  if (!listOf(json.context, 1, suggestMessage)) return 'context must be at most one message';
  if (!textUpTo(json.draft, 2000)) return 'draft must be a text of at most 2000 characters';
  if (!isText(json.tone) || json.tone === '') return 'tone must be a non-empty text';
  if (!listOf(json.notes, 5, (n) => textUpTo(n, 1500))) return 'notes must be at most 5 texts of at most 1500 characters';
  return null;
}

function suggestComplaint(req, json) {
  if (!/^application\/json\b/i.test(req.headers['content-type'] ?? '')) return 'Content-Type must be application/json';
  if (!isText(req.headers['x-session-id'])) return 'X-Session-Id is required (empty while analytics are off)';
  if (!isObject(json)) return 'the body must be a JSON object';
  if (json.target_app === 'mcp') return mcpComplaint(json);
  if (!UUID_FORM.test(req.headers['x-request-id'] ?? '')) return 'X-Request-Id must be a UUID';
  const fields = fieldsComplaint(json, SUGGEST_FIELDS, ['support_brain']);
  if (fields) return fields;
  if (!listOf(json.context, 6, suggestMessage)) return 'context must be at most 6 messages {role: me|them, text ≤ 2000, sender?}';
  if (json.reply_to !== null && !(textUpTo(json.reply_to, 2000) && json.reply_to.trim() !== '' && json.reply_to === json.reply_to.trim())) {
    return 'reply_to must be null or a trimmed, non-blank text of at most 2000 characters';
  }
  if (!textUpTo(json.draft, 2000) || json.draft !== json.draft.trim()) return 'draft must be a trimmed text of at most 2000 characters';
  if (!isText(json.tone) || json.tone === '') return 'tone must be a non-empty text';
  if (json.lang !== 'ru') return 'lang must be "ru"';
  if (!isText(json.target_app) || json.target_app.trim() === '') return 'target_app must be a non-empty text';
  if (!Number.isInteger(json.n) || json.n < 1 || json.n > 3) return 'n must be an integer from 1 to 3';
  if (json.mode !== 'variants' && json.mode !== 'inline') return 'mode must be "variants" or "inline"';
  const p = json.profile;
  if (!isObject(p) || !PROFILE_TEXTS.every((key) => isText(p[key]))) return `profile must hold the texts ${PROFILE_TEXTS.join(', ')}`;
  if (!isObject(p.traits)) return 'profile.traits must be an object';
  if (!listOf(p.samples, 5, (s) => textUpTo(s, 300))) return 'profile.samples must be at most 5 texts of at most 300 characters';
  if (!listOf(json.notes, json.mode === 'inline' ? 4 : 6, isText)) return 'notes must be at most 6 texts (4 inline)';
  if (!listOf(json.memory, 4, (m) => textUpTo(m, 300))) return 'memory must be at most 4 texts of at most 300 characters';
  if ('support_brain' in json) {
    const complaint = knowledgeComplaint(json.support_brain);
    if (complaint) return complaint;
  }
  if (!isText(json.custom_tone)) return 'custom_tone must be a text';
  return null;
}

async function suggest(json, req, res, rule) {
  const complaint = suggestComplaint(req, json);
  if (complaint) return send(res, 400, { detail: complaint });
  if (json.context.length === 0 && json.draft.trim() === '') return send(res, 422, { error: 'empty_context' });

  let events = Array.isArray(rule?.events)
    ? rule.events.map((e) => [e.event, e.data ?? {}])
    : variantEvents(json);
  if (rule?.omitDone) events = events.filter(([name]) => name !== 'done');
  if (rule?.badJson) {
    const first = events.findIndex(([name]) => name === 'variant.delta');
    if (first >= 0) events[first] = ['variant.delta', '{"index": 0, "delta": '];
  }
  let frames = events.map(([name, data]) => sseFrame(name, data));
  if (rule?.crlf) frames = frames.map((frame) => frame.replace(/\n/g, '\r\n'));
  const hangAfter = Number.isInteger(rule?.hangAfter) ? rule.hangAfter : null;
  const sent = hangAfter === null ? frames : frames.slice(0, hangAfter);

  res.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-cache', ...CORS });
  const bytes = Buffer.from(sent.join(''), 'utf8');
  let chunks;
  if (rule?.splitUtf8) chunks = utf8SplittingChunks(bytes);
  else if (Number.isInteger(rule?.chunkBytes) && rule.chunkBytes > 0) {
    chunks = [];
    for (let i = 0; i < bytes.length; i += rule.chunkBytes) chunks.push(bytes.subarray(i, i + rule.chunkBytes));
  } else chunks = sent.map((frame) => Buffer.from(frame, 'utf8'));
  const pause = Number.isInteger(rule?.chunkDelayMs) ? rule.chunkDelayMs : 2;

  for (const chunk of chunks) {
    if (res.destroyed) return;
    res.write(chunk);
    if (pause > 0) await sleep(pause);
  }
  if (hangAfter !== null) return; // keep the stream open until the client goes away
  res.end();
}

// ---- the other calls ----

const INLINE_FIELDS = ['conversation_id', 'target_id', 'target_revision', 'messages', 'profile', 'facts', 'target_app',
  'support_brain'];
const INLINE_ROLES = ['me', 'them', 'unknown'];
const inlineMessage = (m) => isObject(m) && isText(m.id) && isText(m.revision) && INLINE_ROLES.includes(m.role)
  && isText(m.text) && isText(m.sender);

function inlineComplaint(req, json) {
  if (!/^application\/json\b/i.test(req.headers['content-type'] ?? '')) return 'Content-Type must be application/json';
  if (!isText(req.headers['x-request-id']) || req.headers['x-request-id'] === '') return 'X-Request-Id is required';
  if (!isText(req.headers['x-session-id'])) return 'X-Session-Id is required (empty while analytics are off)';
  if (!isObject(json)) return 'the body must be a JSON object';
  const fields = fieldsComplaint(json, INLINE_FIELDS, ['support_brain']);
  if (fields) return fields;
  for (const key of ['conversation_id', 'target_id', 'target_revision', 'target_app']) {
    if (!isText(json[key])) return `${key} must be a text`;
  }
  if (!Array.isArray(json.messages) || json.messages.length < 1 || json.messages.length > 12 || !json.messages.every(inlineMessage)) {
    return 'messages must be 1 to 12 {id, revision, role: me|them|unknown, text, sender}';
  }
  const p = json.profile;
  if (!isObject(p) || !PROFILE_TEXTS.every((key) => isText(p[key]))) return `profile must hold the texts ${PROFILE_TEXTS.join(', ')}`;
  if (!isObject(p.traits)) return 'profile.traits must be an object';
  if (!listOf(p.samples, 2, (s) => textUpTo(s, 300))) return 'profile.samples must be at most 2 texts of at most 300 characters';
  if (!listOf(json.facts, 4, (f) => textUpTo(f, 300))) return 'facts must be at most 4 texts of at most 300 characters';
  if ('support_brain' in json) return knowledgeComplaint(json.support_brain);
  return null;
}

// The decision for the last message: a reply to someone else's, a continuation of one's own, and
// nothing for a blank one. A rule may ask for another decision, text or reason, or for an answer
// about an older revision of the conversation (`stale`).
function inline(json, req, res, rule) {
  const complaint = inlineComplaint(req, json);
  if (complaint) return send(res, 400, { detail: complaint });
  const last = json.messages.at(-1);
  const target = { target_id: json.target_id, target_revision: rule?.stale ? `${json.target_revision}-old` : json.target_revision };
  const blank = last.text.trim() === '';
  const decision = isText(rule?.decision) ? rule.decision : blank ? 'skip' : 'show';
  const text = isText(rule?.text) ? rule.text : last.role === 'me' ? 'И ещё: детали пришлю вечером.' : 'Да, давайте так и сделаем.';
  const answer = decision === 'show' ? { decision, text, ...target } : { decision, ...target };
  if (isText(rule?.reason)) answer.reason = rule.reason;
  return send(res, 200, answer);
}

function memoryExtract(json, res) {
  if (!isObject(json) || !Array.isArray(json.mine) || !Array.isArray(json.known)) {
    return send(res, 422, { detail: 'mine and known required' });
  }
  const add = [];
  for (const text of json.mine.filter(isText)) {
    const name = /меня зовут\s+([\p{L}-]+)/iu.exec(text);
    if (name) add.push(`Меня зовут ${name[1]}`);
  }
  return send(res, 200, { add, remove: [] });
}

function memoryImport(json, res) {
  if (!isObject(json) || !isText(json.text) || !Array.isArray(json.known)) {
    return send(res, 422, { detail: 'text and known required' });
  }
  const known = new Set(json.known.filter(isText).map((k) => k.trim().toLowerCase()));
  const add = [];
  for (const line of json.text.split('\n')) {
    const fact = line.replace(/^\s*(?:[-•*]|\d+[.)])\s*/u, '').trim().slice(0, 160);
    if (fact.length < 4 || known.has(fact.toLowerCase()) || add.includes(fact)) continue;
    add.push(fact);
    if (add.length === 30) break;
  }
  return send(res, 200, { add });
}

function styleProfile(json, res) {
  if (!isObject(json) || !Array.isArray(json.samples) || !json.samples.every(isText)) {
    return send(res, 422, { detail: 'samples required' });
  }
  const n = json.samples.length;
  const average = n ? json.samples.reduce((sum, s) => sum + s.length, 0) / n : 0;
  const emoji = json.samples.some((s) => /\p{Extended_Pictographic}/u.test(s));
  return send(res, 200, {
    profile: `Пишет ${average < 60 ? 'коротко' : 'развёрнуто'}, ${emoji ? 'с эмодзи' : 'без эмодзи'}. Образцов: ${n}.`,
  });
}

function knowledgeSource(json, res) {
  let address = null;
  try {
    address = isObject(json) && isText(json.url) ? new URL(json.url) : null;
  } catch {
    address = null;
  }
  if (!address || !['http:', 'https:'].includes(address.protocol)) {
    return send(res, 400, { detail: 'Ссылка не распознана. Проверьте адрес.' });
  }
  // The reserved top-level domain stands for a site the service cannot reach.
  if (address.hostname.endsWith('.invalid')) {
    return send(res, 502, { detail: 'Страница не открылась. Проверьте, что она доступна без входа.' });
  }
  // Never fetched: the stand-in answers with a fixed document named after the link.
  return send(res, 200, {
    documents: [{
      source: address.href,
      text: `Страница ${address.hostname}.\nТестовый документ стенда: продукт помогает отвечать на сообщения. Поддержка работает с 9:00 до 18:00.`,
    }],
  });
}

// ---- command line ----

function portFromArgs(argv) {
  const at = argv.indexOf('--port');
  const value = at >= 0 ? argv[at + 1] : process.env.STANDIN_PORT ?? '0';
  const port = Number(value);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`bad port: ${value}`);
  return port;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === nodePath.resolve(process.argv[1])) {
  const standIn = await startStandIn(portFromArgs(process.argv.slice(2)));
  process.stdout.write(`listening ${standIn.port}\n`);
  const stop = () => standIn.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
