// Short-hands for simulated element trees.
#include "platform/sim/builders.h"

namespace sim {

namespace ct = desktop::control_type;

// Fills in plain ElementSpec and WindowSpec values that describe simulated user interfaces. The
// element helpers set control type, rectangle and patterns, and the window helpers nest such
// elements under the window's root in the order they are pushed. No desktop is touched until
// open_in_front hands a finished spec to one and activates the window it gets back.
ElementSpec edit_field(std::string id, std::string name, std::string_view text, desktop::Rect rect) {
  ElementSpec spec;
  spec.id = std::move(id);
  spec.control_type = ct::Edit;
  spec.name = std::move(name);
  spec.focusable = true;
  spec.rect = rect;
  spec.field = std::make_shared<Field>(text);
  spec.value_pattern = true;
  spec.text_pattern = true;
  spec.text_pattern2 = true;
  return spec;
}

// Starts from edit_field and changes just the control type and the Value pattern, so anything else
// edit_field sets also reaches documents.
ElementSpec document_field(std::string id, std::string name, std::string_view text, desktop::Rect rect) {
  ElementSpec spec = edit_field(std::move(id), std::move(name), text, rect);
  spec.control_type = ct::Document;
  spec.value_pattern = false;
  return spec;
}

ElementSpec text_item(std::string name, desktop::Rect rect) {
  ElementSpec spec;
  spec.control_type = ct::Text;
  spec.name = std::move(name);
  spec.rect = rect;
  return spec;
}

ElementSpec button(std::string name, desktop::Rect rect) {
  ElementSpec spec;
  spec.control_type = ct::Button;
  spec.name = std::move(name);
  spec.focusable = true;
  spec.rect = rect;
  return spec;
}

WindowSpec messenger_window(desktop::ProcessId pid, desktop::Rect rect, std::vector<ChatLine> lines,
                            ElementSpec composer) {
  WindowSpec window;
  window.pid = pid;
  window.rect = rect;
  window.title = "Chat";
  ElementSpec list;
  list.id = "messages";
  list.control_type = ct::List;
  // Each line becomes a nameless ListItem whose one Text child carries the message and the same
  // rectangle. The list itself is given no rectangle.
  for (auto& line : lines) {
    ElementSpec item;
    item.control_type = ct::ListItem;
    item.rect = line.rect;
    item.children.push_back(text_item(std::move(line.text), line.rect));
    list.children.push_back(std::move(item));
  }
  window.root.children.push_back(std::move(list));
  window.root.children.push_back(std::move(composer));
  return window;
}

WindowSpec browser_window(desktop::ProcessId pid, desktop::Rect rect, std::string address,
                          std::vector<ElementSpec> page) {
  WindowSpec window;
  window.pid = pid;
  window.rect = rect;
  window.title = "Browser";
  ElementSpec toolbar;
  toolbar.control_type = ct::Pane;
  toolbar.rect = desktop::Rect{rect.left, rect.top, rect.right, rect.top + 80};
  // The address is used here and again as the page's value, so this use has to come before the
  // std::move below. For a window {0, 0, 1000, 800} the toolbar covers {0, 0, 1000, 80}, the field
  // {100, 40, 900, 70} and the page {0, 80, 1000, 800}.
  toolbar.children.push_back(edit_field("address-bar", "Address and search bar", address,
                                        {rect.left + 100, rect.top + 40, rect.right - 100, rect.top + 70}));
  ElementSpec document;
  document.id = "page";
  document.control_type = ct::Document;
  document.rect = desktop::Rect{rect.left, rect.top + 80, rect.right, rect.bottom};
  document.legacy_value = std::move(address);
  document.children = std::move(page);
  window.root.children.push_back(std::move(toolbar));
  window.root.children.push_back(std::move(document));
  return window;
}

desktop::WindowHandle open_in_front(Desktop& desktop, desktop::ProcessId pid, desktop::Rect rect,
                                    std::vector<ElementSpec> children, std::string title) {
  WindowSpec spec;
  spec.pid = pid;
  spec.rect = rect;
  spec.title = std::move(title);
  spec.root.children = std::move(children);
  const desktop::WindowHandle window = desktop.open_window(std::move(spec));
  // Activation needs the handle, so the window is opened first.
  desktop.activate(window);
  return window;
}

}  // namespace sim
