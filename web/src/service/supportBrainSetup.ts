// The page side of the expert-support hand-off: the command that registers the local MCP server
// with the coding assistant, the request the user copies to it, and the review mark that keeps a
// package the user has accepted or rejected from being offered again.

import { invokeCommand } from '../commands';
import { detectPlatform, type Platform } from '../platform';
import { DEFAULT_API } from './endpoints';
import { KEYS, readText, writeText } from './storage';

export const MCP_PREPARE_FAILED = 'Не удалось подготовить MCP. Можно использовать импорт JSON.';
export const REJECT_FAILED = 'Не удалось отклонить пакет';

// PowerShell treats the typographic single quotes as quotes too, so they are doubled like "'".
const POWERSHELL_QUOTES = /['\u2018\u2019\u201A\u201B]/g;

/** The folder in single quotes for PowerShell or for a POSIX shell. */
export function quoteFolder(folder: string, powershell: boolean): string {
  const inner = powershell ? folder.replace(POWERSHELL_QUOTES, (q) => q + q) : folder.replaceAll("'", `'\\''`);
  return `'${inner}'`;
}

/**
 * The command line that registers the server. The server talks to the built-in service address:
 * an address override set in this program's settings is not handed on to it.
 */
export function mcpAddCommand(folder: string, powershell: boolean): string {
  return (
    `claude mcp add --scope user vantorelie -e VANTORELIE_API=${DEFAULT_API} -- uv run --directory ` +
    `${quoteFolder(folder, powershell)} vantorelie-mcp`
  );
}

/**
 * Writes the server package through the program and answers the command for the shell of this
 * platform (PowerShell on Windows, a POSIX shell elsewhere); rejects with the text the settings
 * window shows when the package cannot be written.
 */
export async function prepareMcpCommand(platform: Platform = detectPlatform()): Promise<string> {
  let folder: string;
  try {
    folder = await invokeCommand('prepare_support_brain_mcp');
  } catch {
    throw new Error(MCP_PREPARE_FAILED);
  }
  return mcpAddCommand(folder, platform === 'windows');
}

export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

/** The hand-off text when there is one the user has not accepted or rejected yet; failures offer nothing. */
export async function pendingSupportBrain(): Promise<string | null> {
  let text: string | null;
  try {
    text = await invokeCommand('read_support_brain');
  } catch {
    return null;
  }
  if (typeof text !== 'string') return null;
  return (await sha256Hex(text)) === readText(KEYS.supportBrainReviewed) ? null : text;
}

/** Marks the text as reviewed (after a successful save, or on rejection); false when not stored. */
export async function markSupportBrainReviewed(text: string): Promise<boolean> {
  return writeText(KEYS.supportBrainReviewed, await sha256Hex(text));
}

/** Rejects the offered package: it stays on disk but is not offered again. */
export async function rejectSupportBrain(text: string): Promise<void> {
  if (!(await markSupportBrainReviewed(text))) throw new Error(REJECT_FAILED);
}

export const KNOWLEDGE_PROMPT = `Собери пакет знаний о продукте для ассистента, который от моего имени отвечает клиентам этого продукта.

Правила:
- Не придумывай цены, сроки, условия и лимиты: бери только то, что подтверждено в коде, документации или переписке.
- Не включай секреты, ключи, пароли и персональные данные клиентов.
- У каждого факта укажи источник (файл, страницу или документ), по которому его можно проверить.
- Правила (rules) описывают, как отвечать клиентам, в том числе что отвечать, когда ответ неизвестен, и когда передавать разговор человеку.

Формат — JSON:
{"version": 1, "product": "…", "style": "…", "rules": ["…"], "facts": [{"topic": "…", "text": "…", "source": "…"}], "examples": [{"question": "…", "answer": "…"}]}

Ограничения: product до 100 символов, style до 600, до 12 правил по 200 символов, до 80 фактов (topic до 100, text до 1000, source до 200), до 20 примеров (question до 300, answer до 500), хотя бы один факт.

Если доступен инструмент publish_support_brain, вызови его с этим пакетом. Иначе верни только JSON, без пояснений, чтобы я импортировал его в Vuvodidizo.`;
