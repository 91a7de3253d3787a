// The settings tab "О вас".
import { Group } from '../ui';
import type { TabProps } from '../tabProps';

export default function AboutTab(_props: TabProps) {
  return (
    <>
      <Group title="О вас">
        <p className="st-empty">Профиль, память и словарь</p>
      </Group>
    </>
  );
}
