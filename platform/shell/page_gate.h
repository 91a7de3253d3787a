// The road of a page's call into the shell. A name "shell:<module>.<operation>" is one of the
// shell's own operations; any other name is a program command. Both pass the page-permission
// gate first; every backend that carries page calls routes them through here.
#pragma once

#include <string>
#include <string_view>

#include "platform/shell/types.h"

namespace shell {

struct PageCallRoute {
  bool is_shell = false;
  std::string operation;  // for a shell operation: the name without "shell:" ("window.hide")
};

// "window.start-dragging" -> "plugin:window|start_dragging", the key the gate knows.
std::string gate_key(std::string_view operation);

// Asks the gate about one call; the error is the text the page receives.
Result<PageCallRoute> gate_page_call(const Context& context, std::string_view label, std::string_view name,
                                     bool origin_is_app);

}  // namespace shell
