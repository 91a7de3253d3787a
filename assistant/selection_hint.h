// The hint button beside selected text ("selection-hint"): its watcher thread, its switch, and
// the commands of the hint window.
#pragma once

#include <stop_token>

#include <expected>

#include "platform/shell/shell.h"

namespace assistant {

// Worker body for the life of the program: while hints are off it keeps the button hidden and
// sleeps up to 1 s at a time (switching hints on wakes it); it ends when "selection-hint" is
// gone or a stop is requested (at exit).
void selection_hint_handler(shell::App app, std::stop_token stop);

// Asynchronous command of the hint window.
void use_selection_hint(shell::App& app);
void dismiss_selection_hint(shell::App& app);
std::expected<void, std::string> set_selection_hints(shell::App& app, bool enabled);

}  // namespace assistant
