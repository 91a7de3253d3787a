// The personalisation calls against the loopback stand-in service, started in this process.
import { expect, it } from 'vitest';
import { withStandIn } from '../service/standin-support';
import { importMemory, learnFromConversation, loadFacts } from './memory';
import { fetchRoles, toneLabelsForRole } from './profile';
import { buildVoiceProfile } from './style';

const standIn = withStandIn();
const { recorded } = standIn;

it('learns a fact from the user\'s messages, sending them without secrets', async () => {
  await learnFromConversation([
    { role: 'them', text: 'Как вас зовут?' },
    { role: 'me', text: 'Меня зовут Тимур, мой пароль: qwerty12' },
  ]);
  expect(loadFacts().map((f) => [f.text, f.source])).toEqual([['Меня зовут Тимур', 'learned']]);
  expect(JSON.stringify(await recorded('/v1/memory/extract'))).not.toContain('qwerty12');
});

it('imports the unknown lines of a pasted answer', async () => {
  expect(await importMemory('- Работаю дизайнером\n- Живу в Казани', ['Живу в Казани'])).toEqual(['Работаю дизайнером']);
});

it('fetches the roles and writes the voice profile', async () => {
  const roles = await fetchRoles();
  expect(roles.length).toBeGreaterThan(0);
  expect(standIn.storage.getItem('roles')).not.toBeNull();
  expect(Object.keys(toneLabelsForRole(roles[0].id))).toContain('confident');

  standIn.storage.setItem('voice_samples', JSON.stringify(Array.from({ length: 15 }, (_, i) => 'Короткий ответ ' + i)));
  await buildVoiceProfile();
  expect(standIn.storage.getItem('voice_profile')).toMatch(/^Пишет коротко/);
});
