// Excerpts of the user's coding-assistant chats that fit a reply: from the session the user
// pinned, or, when the user allowed it, from all recent sessions. The native side searches the
// logs on this computer; the queries never leave the device.

import { invokeCommand } from '../commands';
import { KEYS, readJsonObject, readText, writeText } from './storage';

export interface PinnedSession {
  id: string;
  source: string;
  title: string;
}

/** The session pinned in the settings window, or null when none is (or the stored value is unusable). */
export function pinnedSession(): PinnedSession | null {
  const stored = readJsonObject(KEYS.pinnedSession);
  if (!stored || typeof stored.id !== 'string' || stored.id === '') return null;
  return {
    id: stored.id,
    source: typeof stored.source === 'string' ? stored.source : '',
    title: typeof stored.title === 'string' ? stored.title : '',
  };
}

export function aiChatsEnabled(): boolean {
  return readText(KEYS.aiChats) === '1';
}

export function setAiChatsEnabled(on: boolean): void {
  writeText(KEYS.aiChats, on ? '1' : '0');
}

/** Note texts for the query; an empty list when nothing is to be searched, null when the search failed. */
export async function findChatNotes(query: string): Promise<string[] | null> {
  if (query.trim() === '') return [];
  try {
    const pinned = pinnedSession();
    let answer: unknown;
    if (pinned) answer = await invokeCommand('pinned_notes', { id: pinned.id, query });
    else if (aiChatsEnabled()) answer = await invokeCommand('chat_notes', { query });
    else return [];
    return Array.isArray(answer) ? answer.filter((note): note is string => typeof note === 'string') : null;
  } catch {
    return null;
  }
}
