// The commands the core answers itself: the permission commands (both permissions are always
// granted here, and no system settings screen is opened), the selection-hint switch, the
// autostart record and taking the protected-field notice off the screen.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/shell/shell.h"
#include "setup/autostart.h"

namespace app {

struct Permissions {
  bool accessibility = true;
  bool screen = true;
};
void to_json(shell::Json& j, const Permissions& p);

Permissions permissions();
bool accessibility(bool prompt);
bool request_accessibility(shell::App& app);
bool request_screen(shell::App& app);
void open_accessibility_settings();
void open_login_items_settings();
void open_screen_settings();
bool get_selection_hints(shell::App& app);
std::expected<setup::AutostartState, std::string> get_autostart();

// Hides "main" while it shows the protected-field notice and, when one of our windows is still
// in front, gives the foreground back to the application of the last summon.
void hide_notice(shell::App& app);

// Which of the named applications (executable names without ".exe") are running or installed:
// the application locator, with one process snapshot per call.
std::vector<std::string> installed_inline_apps(shell::App& app, const std::vector<std::string>& bundles);

}  // namespace app
