// The settings tab "Источники".
import { Group } from '../ui';
import type { TabProps } from '../tabProps';

export default function SourcesTab(_props: TabProps) {
  return (
    <>
      <Group title="Источники">
        <p className="st-empty">Знания компании и чаты</p>
      </Group>
    </>
  );
}
