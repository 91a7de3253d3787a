// Short-hands for the element trees of chat applications and agent hosts: message composers,
// messages exposed as list items with a delivery-time line, and an agent host's empty composer
// showing its placeholder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/desktop.h"

namespace sim {

// A chat's message composer: an editable field labelled "Type a message" holding `draft`.
ElementSpec message_composer(std::string id, desktop::Rect rect, std::string_view draft = {});
// A message as chat applications expose it: a list item whose name is the text and, on a
// second line, `time_line` ("Sent at 10:02"), with the two parts again as Text children.
ElementSpec timed_message(const std::string& text, const std::string& time_line, desktop::Rect rect);
// A list item without a name whose Text children hold `lines`, one below the other from `rect`'s
// top, each `line_height` pixels high.
ElementSpec message_group(const std::vector<std::string>& lines, desktop::Rect rect, int line_height = 24);
// An agent host's composer: an empty editable field (focused) showing `placeholder` in a Text
// child, the way the hosts draw it.
ElementSpec agent_composer(std::string id, desktop::Rect rect, const std::string& placeholder);

}  // namespace sim
