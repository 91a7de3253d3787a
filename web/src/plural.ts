// Russian count words, shared by every page that says how many of something there are.

/** The Russian form of a count: "сообщение" for 1, 21…; "сообщения" for 2-4, 22…; else the third. */
export function plural(n: number, forms: readonly [string, string, string]): string {
  const ten = n % 10;
  const hundred = n % 100;
  if (ten === 1 && hundred !== 11) return forms[0];
  if (ten >= 2 && ten <= 4 && (hundred < 12 || hundred > 14)) return forms[1];
  return forms[2];
}
