// The settings tab "Приложение".
import { Group } from '../ui';
import type { TabProps } from '../tabProps';

export default function AppTab(_props: TabProps) {
  return (
    <>
      <Group title="Приложение">
        <p className="st-empty">Запуск, аккаунт и обновления</p>
      </Group>
    </>
  );
}
