// Reads a small JSON answer of the service without trusting it: at most 64 KiB, strict UTF-8,
// and only a JSON object. Every failure has one message so that callers map it in one place.

import { isPlainObject } from './storage';

export const SMALL_ANSWER_LIMIT_BYTES = 65_536;

export async function boundedResponseJson(response: Response, signal?: AbortSignal | null): Promise<Record<string, unknown>> {
  const failure = () => new Error(signal?.aborted ? 'cancelled' : 'inline-server');
  if (!response.body) throw failure();
  const reader = response.body.getReader();
  const stop = () => void reader.cancel().catch(() => undefined);
  if (signal?.aborted) stop();
  signal?.addEventListener('abort', stop);
  const decoder = new TextDecoder('utf-8', { fatal: true });
  let text = '';
  let bytes = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      bytes += value.byteLength;
      if (bytes > SMALL_ANSWER_LIMIT_BYTES) throw failure();
      text += decoder.decode(value, { stream: true });
    }
    // A cancelled reader ends like a complete body; what was read so far must not count.
    if (signal?.aborted) throw failure();
    text += decoder.decode();
    const parsed: unknown = JSON.parse(text);
    if (!isPlainObject(parsed)) throw failure();
    return parsed;
  } catch {
    stop();
    throw failure();
  } finally {
    signal?.removeEventListener('abort', stop);
    try {
      reader.releaseLock();
    } catch {
      // already released by the cancellation
    }
  }
}
