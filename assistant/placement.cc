/*
 * Keeps the settings window's taskbar button and the stored placement in step; a window that
 * refuses the change leaves the setting unwritten.
 */
#include "assistant/placement.h"

#include "core/settings.h"

namespace assistant {

std::string get_placement(shell::App& app) {
  // Any stored value but "dock" reads as "menu".
  return app::read_setting(app, "placement") == "dock" ? "dock" : "menu";
}

std::expected<void, std::string> set_placement(shell::App& app, const std::string& placement) {
  if (placement != "dock" && placement != "menu") return std::unexpected(std::string("unknown placement"));
  if (auto window = app.window("setup")) {
    if (auto changed = window->set_skip_taskbar(placement != "dock"); !changed) {
      return std::unexpected(changed.error());
    }
  }
  app::write_setting(app, "placement", placement);
  return {};
}

}  // namespace assistant
