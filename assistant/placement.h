// Where the settings window lives: "dock" gives it a taskbar button, "menu" keeps it in the
// tray menu only.
#pragma once

#include <expected>
#include <string>

#include "platform/shell/shell.h"

namespace assistant {

std::string get_placement(shell::App& app);
std::expected<void, std::string> set_placement(shell::App& app, const std::string& placement);

}  // namespace assistant
