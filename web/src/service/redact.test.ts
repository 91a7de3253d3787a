import { describe, expect, it } from 'vitest';
import { redactText } from './redact';
// Shared with the MCP package's copy, which counts any Unicode letter or digit as a word character
// and reads "expected_unicode_edges" where a row has it.
import cases from './redact-cases.json';

describe('redactText', () => {
  it.each(cases.map((c) => [JSON.stringify(c.input).slice(0, 60), c] as const))('%s', (_label, c) => {
    const once = redactText(c.input);
    expect(once).toBe(c.expected);
    expect(redactText(once)).toBe(once);
  });
});
