import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../bridge';
import { DEFAULT_API } from './endpoints';
import {
  KNOWLEDGE_PROMPT,
  mcpAddCommand,
  pendingSupportBrain,
  prepareMcpCommand,
  rejectSupportBrain,
} from './supportBrainSetup';
import { MemoryStorage, useMemoryStorage } from './test-support';

const sha = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');

let storage: MemoryStorage;
let answers: Record<string, () => unknown>;
beforeEach(() => {
  storage = useMemoryStorage();
  answers = {};
  setTransport({ invoke: async (name) => answers[name]() });
});
afterEach(() => {
  setTransport(null);
  vi.unstubAllGlobals();
});

describe('the MCP connection command', () => {
  it.each([
    ['/home/anna/.config/ru.vantorelie.app/zarorir-uruvu-mcp', false,
      "'/home/anna/.config/ru.vantorelie.app/zarorir-uruvu-mcp'"],
    ["/home/o'neil/mcp", false, "'/home/o'\\''neil/mcp'"],
    ["C:\\Users\\O'Neil\\mcp", true, "'C:\\Users\\O''Neil\\mcp'"],
    ['C:\\Users\\O\u2019Neil \u2018x\u201A\u201B', true, "'C:\\Users\\O\u2019\u2019Neil \u2018\u2018x\u201A\u201A\u201B\u201B'"],
    ['/home/a\u2019b', false, "'/home/a\u2019b'"],
  ])('quotes %s (PowerShell: %s) and names the built-in service even with an override', (folder, powershell, quoted) => {
    storage.setItem('api_base', 'https://override.example.test');
    storage.setItem('api_route', 'ru');
    expect(mcpAddCommand(folder, powershell)).toBe(
      `claude mcp add --scope user vantorelie -e VANTORELIE_API=${DEFAULT_API} -- uv run --directory ${quoted} vantorelie-mcp`,
    );
  });

  it('prepares the package and quotes for the shell of the platform', async () => {
    answers.prepare_support_brain_mcp = () => "/home/o'neil/mcp";
    await expect(prepareMcpCommand('windows')).resolves.toContain(" '/home/o''neil/mcp' ");
    await expect(prepareMcpCommand('linux')).resolves.toContain(" '/home/o'\\''neil/mcp' ");
    answers.prepare_support_brain_mcp = () => {
      throw 'Не удалось подготовить MCP-сервер';
    };
    await expect(prepareMcpCommand('linux')).rejects.toThrow('Не удалось подготовить MCP. Можно использовать импорт JSON.');
  });
});

describe('review mark', () => {
  it('offers a package until it is rejected, and a changed one again', async () => {
    let text: string | null = '{"version": 1}';
    answers.read_support_brain = () => text;
    await expect(pendingSupportBrain()).resolves.toBe(text);
    await rejectSupportBrain(text);
    expect(storage.getItem('support_brain_reviewed')).toBe(sha(text));
    await expect(pendingSupportBrain()).resolves.toBeNull();
    text = '{"version": 1, "product": "новый"}';
    await expect(pendingSupportBrain()).resolves.toBe(text);
    text = null;
    await expect(pendingSupportBrain()).resolves.toBeNull();
    answers.read_support_brain = () => {
      throw 'Пакет больше 128 КБ';
    };
    await expect(pendingSupportBrain()).resolves.toBeNull();
  });

  it('reports a rejection that could not be stored', async () => {
    storage.refuseWrites = true;
    await expect(rejectSupportBrain('x')).rejects.toThrow('Не удалось отклонить пакет');
  });
});

it('asks for the package in the shape and limits the server accepts', () => {
  for (const part of ['"version": 1', 'publish_support_brain', 'до 12 правил по 200', 'до 80 фактов', 'source до 200', 'до 20 примеров']) {
    expect(KNOWLEDGE_PROMPT).toContain(part);
  }
});
