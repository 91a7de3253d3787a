// @vitest-environment node
// Link import through the real client against the loopback stand-in service.
import { expect, it } from 'vitest';
import { withStandIn } from '../service/standin-support';
import { fetchLinkDocuments } from './documents';
import { readLinks } from './import';

const { script, recorded } = withStandIn();

it('asks the service for the link with the bearer token and reads its documents', async () => {
  const documents = await fetchLinkDocuments('https://help.example.com/faq');
  expect(documents).toEqual([{ source: 'https://help.example.com/faq', text: expect.stringContaining('Страница help.example.com.') }]);
  const [request] = await recorded('/v1/knowledge/source');
  expect(request.body).toEqual({ url: 'https://help.example.com/faq' });
  expect(request.headers.authorization).toMatch(/^Bearer .+/);
});

it('reads each link on its own: the service\'s detail, or the fallback when it gives none', async () => {
  await script({ path: '/v1/knowledge/source', status: 500, raw: 'oops' });
  const statuses: string[] = [];
  const outcome = await readLinks('https://a.example\nftp://files.example https://down.invalid\nhttps://b.example https://a.example',
    (status) => statuses.push(status));
  expect(outcome.documents.map((d) => d.source)).toEqual(['https://b.example/']);
  expect(outcome.errors).toEqual([
    'https://a.example: Не удалось загрузить. Проверьте публичный доступ и попробуйте ещё раз.',
    'ftp://files.example: Ссылка не распознана. Проверьте адрес.',
    'https://down.invalid: Страница не открылась. Проверьте, что она доступна без входа.',
  ]);
  expect(statuses).toEqual([1, 2, 3, 4].map((n) => `Загружаю ссылку ${n} из 4`));
});

it('tells a lost connection apart from the service\'s refusal', async () => {
  await script({ path: '/v1/knowledge/source', destroy: true });
  await expect(fetchLinkDocuments('https://a.example/')).rejects.toThrow('Нет связи с сервером. Проверьте интернет и попробуйте ещё раз.');
});

it('refuses a document without readable text as a check, before it joins the selection', async () => {
  await script({ path: '/v1/knowledge/source', body: { documents: [{ source: 'https://scan.example/', text: '  ' }, { text: 'no source' }] } });
  const outcome = await readLinks('https://scan.example/');
  expect(outcome).toEqual({ documents: [], errors: ['https://scan.example/: Нет читаемого текста. Для сканов нужен PDF с текстовым слоем.'] });
});
