// Cloud recognition of a chat screenshot, used only when the user switched it on. It is a help,
// never a requirement: every failure answers null and the caller goes on with what it captured.

import { currentSessionId } from './analytics';
import { boundedResponseJson } from './bounded';
import { apiFetch } from './fetch';
import { cutText, isPlainObject } from './storage';
import { getToken } from './token';

export interface RecognizedMessage {
  role: 'me' | 'them';
  sender: string;
  text: string;
}

export const RECOGNITION_TIMEOUT_MS = 12_000;
const MESSAGE_LIMIT = 12;

export async function recognizeChatImage(image: string, app: string, signal?: AbortSignal): Promise<RecognizedMessage[] | null> {
  if (signal?.aborted) return null;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), RECOGNITION_TIMEOUT_MS);
  const followCaller = () => controller.abort();
  signal?.addEventListener('abort', followCaller);
  try {
    const token = await getToken(controller.signal);
    const response = await apiFetch('/v1/vision/chat', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token, 'X-Session-Id': currentSessionId() },
      body: JSON.stringify({ image, app: cutText(app, 40) }),
      signal: controller.signal,
    });
    if (!response.ok) {
      void response.body?.cancel().catch(() => undefined);
      return null;
    }
    const answer = await boundedResponseJson(response, controller.signal);
    const entries = Array.isArray(answer.messages) ? answer.messages.slice(-MESSAGE_LIMIT) : [];
    const messages: RecognizedMessage[] = [];
    for (const entry of entries) {
      if (!isPlainObject(entry) || typeof entry.text !== 'string') continue;
      const text = cutText(entry.text.trim(), 2_000);
      if (!text) continue;
      messages.push({
        role: entry.role === 'me' ? 'me' : 'them',
        sender: typeof entry.sender === 'string' ? cutText(entry.sender, 120) : '',
        text,
      });
    }
    return messages;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener('abort', followCaller);
  }
}

/** The text of the last run of incoming messages from one sender, oldest first. */
export function lastIncomingBlock(messages: ReadonlyArray<{ role: string; text: string; sender?: string }>): string {
  let last = -1;
  for (let i = messages.length - 1; i >= 0; i--) {
    if (messages[i].role === 'them') {
      last = i;
      break;
    }
  }
  if (last < 0) return '';
  const sender = messages[last].sender ?? '';
  let first = last;
  while (first > 0 && messages[first - 1].role === 'them' && (messages[first - 1].sender ?? '') === sender) first--;
  return messages.slice(first, last + 1).map((m) => m.text).join('\n');
}
