// Removes recognisable credentials from text before it leaves the device. The rules run in a
// fixed order, each on the output of the one before; a text without matches comes back unchanged,
// and applying the function twice gives the same text as once. The cases in redact-cases.json are
// shared with the copy of these rules in the MCP server package.

export const REDACTED = '[скрыто]';

// "At a word start": the character before is not an ASCII letter, digit or "_". Written out as a
// lookbehind instead of \b so that the rule reads the same next to Cyrillic and under the u flag.
const WORD_START = '(?<![A-Za-z0-9_])';

const PEM_KIND = '(?:RSA |EC |OPENSSH )?';

const RULES: ReadonlyArray<readonly [RegExp, string]> = [
  // 1. PEM private-key block, shortest match: a second begin line inside does not extend it.
  [new RegExp(`-----BEGIN ${PEM_KIND}PRIVATE KEY-----[\\s\\S]*?-----END ${PEM_KIND}PRIVATE KEY-----`, 'gu'), REDACTED],
  // 2. "Bearer" and its whitespace stay; the token and its "=" padding go.
  [new RegExp(`${WORD_START}(bearer\\s+)[A-Za-z0-9._~+/-]{12,}=*`, 'giu'), `$1${REDACTED}`],
  // 3. keyword, separator and value; no word start, so "my_password=" matches too.
  [/(api[_ -]?key|access[_ -]?token|secret|password|пароль|токен)(\s*[:=]\s*)\S+/giu, `$1$2${REDACTED}`],
  // 4. URL parameter values; the following "&" and parameters stay.
  [/([?&](?:access_)?(?:token|key|secret|signature)=)[^&\s]+/giu, `$1${REDACTED}`],
  // 5. AI services' secret API keys.
  [new RegExp(`${WORD_START}sk-[A-Za-z0-9_-]{16,}`, 'gu'), REDACTED],
  // 6. GitHub tokens: classic (ghp_, gho_, ghu_, ghs_, ghr_) and fine-grained personal access tokens.
  [new RegExp(`${WORD_START}(?:gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,})`, 'gu'), REDACTED],
];

export function redactText(text: string): string {
  let out = text;
  for (const [pattern, replacement] of RULES) out = out.replace(pattern, replacement);
  return out;
}

/** The name the settings and inline pages use. */
export const redactSecrets = redactText;
