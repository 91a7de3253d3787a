// The handler of every registered global shortcut (summon, scenario cycle, inline switch,
// exclusion of the foreground application). Called by the shell on the event-loop thread.
#pragma once

#include "platform/shell/shell.h"

namespace assistant {

void on_global_shortcut(shell::App& app, const shell::Shortcut& shortcut, const shell::ShortcutEvent& event);

}  // namespace assistant
