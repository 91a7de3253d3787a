// Shapes a reply to a writing voice: the letter case at sentence starts and the final full stop.
// Letters are Unicode letters throughout, so Cyrillic text behaves exactly as Latin text does.

export type VoiceId = 'formal' | 'casual' | 'very_casual';

export interface Voice {
  id: VoiceId;
  name: string;
  title: string;
  description: string;
}

export const VOICES: readonly Voice[] = [
  { id: 'formal', name: 'Формально', title: 'Формально.', description: 'Заглавные и все знаки препинания' },
  { id: 'casual', name: 'Неформально', title: 'Неформально', description: 'Заглавные, без точки в конце' },
  { id: 'very_casual', name: 'Очень неформально', title: 'очень неформально', description: 'без заглавных, как в мессенджере' },
];

export function isVoiceId(value: unknown): value is VoiceId {
  return VOICES.some((voice) => voice.id === value);
}

// A sentence start: the text's start, after ".", "!", "?" or "…" and whitespace, or after a line
// break and any whitespace. There the word is a letter and what follows it up to whitespace or a
// sentence mark; the tail is the rest of that non-space run ("т.е.", "site.ru/x", "a@b").
const TEXT_START = /^(\p{L})([^\s.!?…]*)(\S*)/u;
const EVERY_START = /(?<=^|[.!?…]\s+|\n\s*)(\p{L})([^\s.!?…]*)(\S*)/gu;

// Something in the word or its tail that says the case is deliberate: a capital inside
// ("iPhone", "ООО"), an address, a path, a time or a domain-like dot.
const KEEP_CASE = /[\p{Lu}@/:]|\.\p{L}/u;
const LETTERS_ONLY = /^\p{L}+$/u;
const BEFORE_CAPITAL = /^\s+\p{Lu}/u;

function recase(letter: string, voice: VoiceId): string {
  const changed = voice === 'very_casual' ? letter.toLowerCase() : letter.toUpperCase();
  // "ß" → "SS" and the like: changing the letter would change the word's length.
  return [...changed].length === 1 ? changed : letter;
}

function shapeStart(voice: VoiceId, text: string, offset: number, first: string, rest: string, tail: string): string {
  if (KEEP_CASE.test(rest + tail)) return first;
  if (voice === 'very_casual' && LETTERS_ONLY.test(first + rest)) {
    // A capitalised word followed by another capitalised word is most likely a name.
    if (BEFORE_CAPITAL.test(text.slice(offset + first.length + rest.length))) return first;
  }
  return recase(first, voice);
}

const FORMAL_END = /[\p{L}\p{Nd}»"]$/u;

function finalize(text: string, voice: VoiceId): string {
  if (voice === 'formal') {
    if (!FORMAL_END.test(text)) return text;
    const tokens = text.split(/\s+/);
    const last = tokens[tokens.length - 1];
    if (last.includes('://') || last.includes('@') || last.startsWith('www.')) return text;
    return text + '.';
  }
  if (!text.endsWith('.')) return text;
  const before = text.slice(-2, -1);
  if (before === '.' || before === '…') return text; // "..." stays
  if (/\p{L}/u.test(before) && text.slice(-3, -2) === '.') return text; // "т.е." stays
  return text.slice(0, -1);
}

/**
 * The text in the voice's letter case; with `finalize`, also with the voice's final full stop.
 * While a reply streams in, callers shape without finalizing and finalize the complete text.
 */
export function applyVoice(text: string, voice: VoiceId | null | undefined, doFinalize = true): string {
  if (!voice || !isVoiceId(voice)) return text;
  let out: string;
  if (voice === 'very_casual') {
    out = text.replace(EVERY_START, (_m, first: string, rest: string, tail: string, offset: number, whole: string) =>
      shapeStart(voice, whole, offset, first, rest, tail) + rest + tail,
    );
  } else {
    out = text.replace(TEXT_START, (_m, first: string, rest: string, tail: string) =>
      shapeStart(voice, text, 0, first, rest, tail) + rest + tail,
    );
  }
  return doFinalize ? finalize(out, voice) : out;
}
