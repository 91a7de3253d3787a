// Short-hands for the element trees tests describe: input fields, documents, messenger chats
// and browser pages with their address, and the application window in front that holds them.
#pragma once

#include <string>
#include <vector>

#include "platform/sim/desktop.h"

namespace sim {

// A single-line edit: Value, Text and Text2 patterns over a field holding `text`.
ElementSpec edit_field(std::string id, std::string name, std::string_view text, desktop::Rect rect);
// A rich text document (editable unless the field is made read-only): Text and Text2 patterns,
// no Value pattern.
ElementSpec document_field(std::string id, std::string name, std::string_view text, desktop::Rect rect);
// A static text element.
ElementSpec text_item(std::string name, desktop::Rect rect);
ElementSpec button(std::string name, desktop::Rect rect);

struct ChatLine {
  std::string text;
  desktop::Rect rect;
};
// A messenger window: a list of message texts above `composer`.
WindowSpec messenger_window(desktop::ProcessId pid, desktop::Rect rect, std::vector<ChatLine> lines,
                            ElementSpec composer);
// A browser window: an address bar (id "address-bar") and the page's document (id "page"),
// whose accessible value is `address`, holding `page`.
WindowSpec browser_window(desktop::ProcessId pid, desktop::Rect rect, std::string address,
                          std::vector<ElementSpec> page);

// Opens a window of `pid` at `rect` titled `title` holding `children`, and brings it to the front
// as the user switching to that application does.
desktop::WindowHandle open_in_front(Desktop& desktop, desktop::ProcessId pid, desktop::Rect rect,
                                    std::vector<ElementSpec> children, std::string title = "");

}  // namespace sim
