// The settings tab "Ответы".
import { Group } from '../ui';
import type { TabProps } from '../tabProps';

export default function AnswersTab(_props: TabProps) {
  return (
    <>
      <Group title="Ответы">
        <p className="st-empty">Сценарии переписки и стиль ответов</p>
      </Group>
    </>
  );
}
