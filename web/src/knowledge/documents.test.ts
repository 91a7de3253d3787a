import JSZip from 'jszip';
import { File } from 'node:buffer';
import { describe, expect, it } from 'vitest';
import { buildPackageFromDocuments, htmlToText, splitDocument } from './documents';
import { DOCX_LIMITS, DOCX_NESTING_LIMIT, DOCX_TOO_DEEP, DOCX_TOO_LARGE, readDocxText } from './docx';
import { linksOf, mergeSelection, previewOf, readChosenFiles, readDocumentFile } from './import';
import type { KnowledgePackage } from './package';

const sizes = (text: string) => splitDocument({ source: 'a.txt', text }).map((f) => Array.from(f.text).length);

describe('splitDocument', () => {
  it.each([
    ['2,000 characters without breaks', 'x'.repeat(2_000), [950, 950, 100]],
    ['a line break 600 characters in ends the fragment there', 'a'.repeat(600) + '\n' + 'b'.repeat(1_000), [600, 950, 50]],
    ['a line break 300 characters in does not', 'a'.repeat(300) + '\n' + 'b'.repeat(1_000), [950, 351]],
    ['". " 500 characters in ends the fragment after the dot', 'a'.repeat(499) + '. ' + 'b'.repeat(999), [500, 949, 50]],
    ['the later of a line break and ". " wins', 'a'.repeat(500) + '\n' + 'b'.repeat(199) + '. ' + 'c'.repeat(500), [701, 500]],
    ['emoji count as one character each', '😀'.repeat(951), [950, 1]],
  ])('%s', (_name, text, expected) => {
    expect(sizes(text)).toEqual(expected);
  });

  it('normalises the text and names each fragment by its file and first line', () => {
    const [fact] = splitDocument({ source: 'docs/help/FAQ.md', text: '\r\n  Доставка\t\t и  оплата\r\rКурьер\n\n\n\nприезжает  ' });
    expect(fact).toEqual({ topic: 'FAQ.md: Доставка и оплата', text: 'Доставка и оплата\n\nКурьер\n\nприезжает', source: 'docs/help/FAQ.md' });
    const long = splitDocument({ source: 's'.repeat(300), text: 'т'.repeat(200) })[0];
    expect([Array.from(long.topic).length, long.source.length]).toEqual([100, 200]);
  });

  it.each([
    ['blank', ' \n\t ', 'Нет читаемого текста. Для сканов нужен PDF с текстовым слоем.'],
    ['over 120,000 characters', 'я'.repeat(120_001), 'В документе больше 120 000 символов. Разделите его на части.'],
  ])('refuses a %s text', (_name, text, message) => {
    expect(() => splitDocument({ source: 'a.txt', text })).toThrow(message);
  });
});

describe('buildPackageFromDocuments', () => {
  const current: KnowledgePackage = {
    version: 1, product: 'Старое имя', style: 'Своя манера', rules: ['Своё правило'],
    facts: [
      { topic: 'a.txt: старое', text: 'старое', source: 'a.txt' },
      { topic: 'b.txt: другое', text: 'другое', source: 'b.txt' },
    ],
    examples: [{ question: 'q', answer: 'a' }],
  };

  it('replaces the fragments of a re-imported source and keeps the rest of the package', () => {
    const built = buildPackageFromDocuments([{ source: 'a.txt', text: 'новое' }], current, '  Кофейня ');
    expect(built).toEqual({ ...current, product: 'Кофейня', facts: [current.facts[1], { topic: 'a.txt: новое', text: 'новое', source: 'a.txt' }] });
  });

  it('gives a new package the default style and rules', () => {
    const built = buildPackageFromDocuments([{ source: 'a.txt', text: 'текст' }], null, 'Кофейня');
    expect(built.style).toBe('Коротко и понятно, на вы. Учитывай стиль выбранного сценария.');
    expect(built.rules).toHaveLength(2);
    expect(built.examples).toEqual([]);
  });

  it.each([
    ['a blank product', [{ source: 'a.txt', text: 'x' }], ' ', 'Укажите название компании или продукта'],
    ['more than 400 fragments', [{ source: 'a.txt', text: 'x'.repeat(950 * 400 + 1) }], 'P', 'В документе больше 120 000 символов'],
    ['more than 400 facts', Array.from({ length: 401 }, (_, i) => ({ source: `${i}.txt`, text: 'x' })), 'P',
      'В базе больше 400 фрагментов. Выберите меньше документов или удалите устаревшие источники.'],
    ['a product over 100 characters', [{ source: 'a.txt', text: 'x' }], 'p'.repeat(101), 'Нужен непустой текст до 100 символов'],
  ])('refuses %s', (_name, documents, product, message) => {
    expect(() => buildPackageFromDocuments(documents, null, product)).toThrow(message);
  });
});

it('htmlToText keeps the main content, drops page furniture and breaks lines after blocks', () => {
  const html = `<html><head><style>p{}</style><script>window.__ran = true</script></head><body>
    <header>Шапка</header><nav>Меню</nav>
    <main><h1>Доставка</h1><p>Курьер<br>за час</p><ul><li>Москва</li><li>Казань</li></ul><form>Поиск</form>
      <img src="x" onerror="window.__ran = true"></main>
    <footer>Подвал</footer></body></html>`;
  const text = htmlToText(html).replace(/\n\s+/g, '\n').trim();
  expect(text).toBe('Доставка\nКурьер\nза час\nМосква\nКазань');
  expect(htmlToText('<body><p>Только тело</p><footer>x</footer></body>').trim()).toBe('Только тело');
  expect((window as { __ran?: boolean }).__ran).toBeUndefined();
});

const paragraphs = (body: string) => body.split('\n').map((line) => `<w:p><w:r><w:t>${line}</w:t></w:r></w:p>`).join('');

/** A DOCX whose body is `bodyXml`; the main document part may go by another name. */
async function docxOf(bodyXml: string, extra: Record<string, string | Uint8Array> = {}, documentPath = 'word/document.xml'): Promise<ArrayBuffer> {
  const zip = new JSZip();
  zip.file('[Content_Types].xml', '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    + '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    + `<Override PartName="/${documentPath}" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>`);
  zip.file('_rels/.rels', '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    + `<Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="${documentPath}"/></Relationships>`);
  zip.file(documentPath, '<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
    + bodyXml + '</w:body></w:document>');
  for (const [name, content] of Object.entries(extra)) zip.file(name, content);
  return zip.generateAsync({ type: 'arraybuffer', compression: 'DEFLATE' });
}

const docx = (body: string, extra: Record<string, string | Uint8Array> = {}) => docxOf(paragraphs(body), extra);

/** A paragraph whose text lies at `depth` levels: document, body, the wrappers, p, r and t. */
const nestedTo = (depth: number) => '<w:customXml>'.repeat(depth - 5) + paragraphs('Глубоко') + '</w:customXml>'.repeat(depth - 5);

describe('DOCX', () => {
  it('reads the raw text', async () => {
    expect((await readDocxText(await docx('Доставка за час\nОплата картой'))).trim()).toBe('Доставка за час\n\nОплата картой');
  });

  // Small limits keep the fixtures small; the refusal is the same at any size.
  const small = { ...DOCX_LIMITS, entries: 10, inflatedBytes: 4_096 };
  it.each([
    ['inflates past the limit', () => docx('x', { 'word/media/bomb.bin': new Uint8Array(small.inflatedBytes + 1) })],
    ['has too many parts', () => docx('x', Object.fromEntries(Array.from({ length: small.entries }, (_, i) => [`p/${i}`, '']))),],
  ])('refuses an archive that %s', async (_name, make) => {
    await expect(readDocxText(await make(), small)).rejects.toThrow(DOCX_TOO_LARGE);
  });

  it('reads an ordinary document within the same small limits', async () => {
    const bytes = await docx('x', { 'word/media/image.bin': new Uint8Array(3_000) });
    expect((await readDocxText(bytes, small)).trim()).toBe('x');
  });

  const styles = (xml: string) => '<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
    + `<w:docDefaults>${xml}</w:docDefaults></w:styles>`;
  it.each([
    ['the main document', (xml: string) => docxOf(xml), 'Глубоко'],
    ['a main document not named as XML', (xml: string) => docxOf(xml, {}, 'word/main.bin'), 'Глубоко'],
    ['the styles', (xml: string) => docxOf(paragraphs('x'), { 'word/styles.xml': styles(xml) }), 'x'],
  ])('reads %s nested to the limit and refuses it one level deeper, before parsing', async (_name, make, text) => {
    expect((await readDocxText(await make(nestedTo(DOCX_NESTING_LIMIT)))).trim()).toBe(text);
    await expect(readDocxText(await make(nestedTo(DOCX_NESTING_LIMIT + 1)))).rejects.toThrow(DOCX_TOO_DEEP);
  });
});

const file = (name: string, content: string | Uint8Array, path?: string) =>
  ({ file: new File([content], name) as unknown as globalThis.File, path });

describe('reading chosen files', () => {
  it('reads each file on its own, skips hidden ones and reports every failure by name', async () => {
    const statuses: string[] = [];
    const deep = new Uint8Array(await docxOf(nestedTo(DOCX_NESTING_LIMIT + 1)));
    const outcome = await readChosenFiles([
      file('a.TXT', 'Текст', 'docs/a.TXT'),
      file('secret.txt', 'скрыто', '.git/secret.txt'),
      file('.DS_Store', 'x', 'docs/.DS_Store'),
      file('page.html', '<p>Страница</p><script>x()</script>', 'docs/page.html'),
      file('photo.png', 'x', 'docs/photo.png'),
      file('empty.md', '   ', 'docs/empty.md'),
      file('broken.docx', 'not a zip', 'docs/broken.docx'),
      file('deep.docx', deep, 'docs/deep.docx'),
      file('big.txt', new Uint8Array(10 * 1024 * 1024 + 1), 'docs/big.txt'),
    ], (status) => statuses.push(status));
    expect(outcome.documents).toEqual([{ source: 'docs/a.TXT', text: 'Текст' }, { source: 'docs/page.html', text: 'Страница\n' }]);
    expect(outcome.errors).toEqual([
      'docs/photo.png: формат не поддерживается',
      'docs/empty.md: Нет читаемого текста. Для сканов нужен PDF с текстовым слоем.',
      'docs/broken.docx: не удалось прочитать',
      'docs/deep.docx: не удалось прочитать',
      'docs/big.txt: Файл больше 10 МБ',
    ]);
    expect(statuses[0]).toBe('Читаю 1 из 7: docs/a.TXT');
    expect(statuses).toHaveLength(7);
  });

  it('refuses a choice of more than 100 visible files as a whole', async () => {
    const files = Array.from({ length: 101 }, (_, i) => file(`${i}.txt`, 'x'));
    await expect(readChosenFiles(files)).rejects.toThrow('Выберите папку до 100 файлов.');
    await expect(readChosenFiles([...files.slice(1), file('.hidden', 'x')])).resolves.toMatchObject({ errors: [] });
  });

  it('names a file by its path when it has one, else by its name, and refuses a bad name before reading', async () => {
    await expect(readDocumentFile(file('a.md', 'x'))).resolves.toEqual({ source: 'a.md', text: 'x' });
    const picked = (relative: string) => {
      const chosen = file(relative.split('/').pop()!, 'x');
      Object.defineProperty(chosen.file, 'webkitRelativePath', { value: relative });
      return chosen;
    };
    const outcome = await readChosenFiles([picked('Docs/help/a.md'), picked('Docs/.git/b.md')]);
    expect(outcome).toEqual({ documents: [{ source: 'help/a.md', text: 'x' }], errors: [] });
    await expect(readDocumentFile(file('a.doc', 'x'))).rejects.toThrow('Поддерживаются TXT, MD, CSV, HTML, PDF и DOCX');
  });
});

it('a re-read source replaces its selected document; previews are cut at 2,000 characters', () => {
  const merged = mergeSelection([{ source: 'a', text: '1' }, { source: 'b', text: '2' }], [{ source: 'a', text: '3' }]);
  expect(merged).toEqual([{ source: 'b', text: '2' }, { source: 'a', text: '3' }]);
  expect(previewOf({ source: 'a', text: 'я'.repeat(2_001) })).toBe('я'.repeat(2_000) + '…');
  expect(previewOf({ source: 'a', text: 'я'.repeat(2_000) })).toBe('я'.repeat(2_000));
});

it('takes distinct links from the field and refuses more than 10 as a whole', () => {
  expect(linksOf(' https://a.ru\nhttps://b.ru  https://a.ru ')).toEqual(['https://a.ru', 'https://b.ru']);
  expect(() => linksOf(Array.from({ length: 11 }, (_, i) => `https://${i}.ru`).join(' '))).toThrow('Добавляйте до 10 ссылок за раз.');
});
