// Element trees of chat applications and agent hosts.
#include "platform/sim/chat_builders.h"

#include "platform/sim/builders.h"

namespace sim {

namespace ct = desktop::control_type;

// Builds chat elements as detached specs on top of edit_field and text_item: composers are
// editable fields, and messages are ListItems whose Text children are stacked downwards from the
// top of the given rectangle.
ElementSpec message_composer(std::string id, desktop::Rect rect, std::string_view draft) {
  return edit_field(std::move(id), "Type a message", draft, rect);
}

ElementSpec timed_message(const std::string& text, const std::string& time_line, desktop::Rect rect) {
  ElementSpec item;
  item.control_type = ct::ListItem;
  item.name = text + "\n" + time_line;
  item.rect = rect;
  // Integer division leaves an odd pixel to the time line: top 100 and bottom 141 put the middle
  // at 120, so the text is 20 high and the time 21.
  const int middle = rect.top + (rect.bottom - rect.top) / 2;
  item.children.push_back(text_item(text, {rect.left, rect.top, rect.right, middle}));
  item.children.push_back(text_item(time_line, {rect.left, middle, rect.right, rect.bottom}));
  return item;
}

ElementSpec message_group(const std::vector<std::string>& lines, desktop::Rect rect, int line_height) {
  ElementSpec item;
  item.control_type = ct::ListItem;
  item.rect = rect;
  int top = rect.top;
  for (const auto& line : lines) {
    // Rows are not clipped to rect: with top 100 and height 24 they start at 100, 124 and 148,
    // whatever rect.bottom is.
    item.children.push_back(text_item(line, {rect.left, top, rect.right, top + line_height}));
    top += line_height;
  }
  return item;
}

ElementSpec agent_composer(std::string id, desktop::Rect rect, const std::string& placeholder) {
  ElementSpec field = edit_field(std::move(id), "", "", rect);
  field.focused = true;
  // The placeholder sits in a child, so the field's own text stays empty. Its width follows from
  // rect.left alone, not from rect.right.
  field.children.push_back(text_item(placeholder, {rect.left + 10, rect.top + 5, rect.left + 400, rect.bottom - 5}));
  return field;
}

}  // namespace sim
