// The notes under the style samples field: what will not be kept of the typed lines.

/** For the analysis of the typed samples: the lines beyond five, then the kept lines cut short. */
export function samplesNotes(analysis: { extra: number; long: number[] }): string[] {
  const notes: string[] = [];
  if (analysis.extra > 0) notes.push('Сохранятся только первые 5 примеров, остальные не войдут.');
  if (analysis.long.length > 0) {
    const word = analysis.long.length === 1 ? 'Пример' : 'Примеры';
    notes.push(`${word} ${analysis.long.join(', ')} длиннее 300 символов: сохранится только начало.`);
  }
  return notes;
}
