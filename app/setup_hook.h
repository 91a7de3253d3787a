// The set-up hook: once the declared windows exist, turns the stored settings into live state,
// registers the shortcuts, works out the launch mode, builds the tray, opens the settings window
// when the start calls for it and handles the links given at start.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/shell/shell.h"

namespace app {

// The operations of other subsystems the hook starts. Registered as managed state by tests to
// watch or replace them; the program uses the defaults.
struct SetupServices {
  std::function<void(shell::App, std::stop_token)> selection_hint_watcher;
  std::function<void(shell::App, std::string hotkey_id, int launch_mode, std::stop_token)> hotkey_registration;
  std::function<std::expected<std::vector<shell::MenuItemHandle>, std::string>(shell::App&)> build_tray;
  std::function<void(shell::App&, std::optional<std::string> page)> show_setup;
  std::function<void(shell::App&, const std::string& url)> handle_deep_link;
  // Starts an owned worker (the program's: sys::process_workers(), joined at exit), or throws a
  // FatalError.
  std::function<void(std::string name, std::function<void(std::stop_token)>)> start_worker;
};
SetupServices default_setup_services();

// An error (only a tray that cannot be built) ends the program.
shell::Status setup_app(shell::App& app);

// Makes the inline runtime run its loop once a page starts it (setup_app does this; programs
// that build their own set-up call it themselves).
void install_inline_loop();

}  // namespace app
