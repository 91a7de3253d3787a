// The settings tab "Автоподсказки и сочетание".
import { Group } from '../ui';
import { HOTKEYS_BLOCK_ID, type TabProps } from '../tabProps';

export default function InlineTab(_props: TabProps) {
  return (
    <>
      <Group title="Автоподсказки">
        <p className="st-empty">Автоподсказки в поле ввода</p>
      </Group>
      <Group title="Сочетание клавиш" id={HOTKEYS_BLOCK_ID}>
        <p className="st-empty">Сочетание для окна вариантов</p>
      </Group>
    </>
  );
}
