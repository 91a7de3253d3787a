/*
 * Answers permission queries with constants, reads the hint switch and the autostart record, looks
 * up installed applications and hides the protected-field notice. Only hide_notice() changes what
 * is on screen.
 */
#include "app/core_commands.h"

#include "assistant/foreground.h"
#include "core/app_state.h"
#include "platform/desktop/desktop.h"
#include "win/app_locator.h"

namespace app {

void to_json(shell::Json& j, const Permissions& p) {
  j = shell::Json{{"accessibility", p.accessibility}, {"screen", p.screen}};
}

Permissions permissions() { return {}; }
bool accessibility(bool) { return true; }
bool request_accessibility(shell::App&) { return true; }
bool request_screen(shell::App&) { return true; }
void open_accessibility_settings() {}
void open_login_items_settings() {}
void open_screen_settings() {}

bool get_selection_hints(shell::App& app) { return app.state<AppState>().selection_hints_enabled.load(); }

std::expected<setup::AutostartState, std::string> get_autostart() { return setup::read_autostart(); }

void hide_notice(shell::App& app) {
  auto& state = app.state<AppState>();
  auto main = app.window("main");
  // A failed visibility query counts as hidden, so nothing is touched. The flag is only read here
  // and stays set after the notice is gone.
  if (!main || !state.secure_notice_shown.load()) return;
  auto visible = main->is_visible();
  if (!visible || !*visible) return;
  (void)main->hide();
  // Read after hiding. With another application in front, or none (0), the target is left alone,
  // so focus is not pulled from where the user went.
  std::uint32_t front = assistant::foreground_pid();
  if (front == 0 || front != assistant::own_pid()) return;
  // The lock is held while the target window is restored, as the pop-up's other users expect.
  state.summon_target_pid.with([&](std::optional<std::uint32_t>& pid) {
    if (pid) assistant::restore_target_window(*pid);
  });
}

std::vector<std::string> installed_inline_apps(shell::App&, const std::vector<std::string>& bundles) {
  desktop::Desktop& desktop = desktop::current();
  return win::find_installed_apps(bundles, desktop, desktop);
}

}  // namespace app
