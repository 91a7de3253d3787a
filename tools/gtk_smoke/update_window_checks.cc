// The GTK smoke's check of the update window: its page with a downloaded update waiting,
// photographed.
#include <system_error>
#include <thread>

#include "tools/gtk_smoke/checks.h"

namespace smoke {

// The update window's page, shown with a downloaded update waiting, as a screenshot.
void check_update_window(const shell::App& app, Checks& checks, const std::filesystem::path& out) {
  auto window = app.window("updates");
  (void)window->show();
  const Json ready = {{"updates_enabled", true},     {"phase", "ready"},
                      {"current_version", "0.3.65"}, {"pending_version", "0.4.0"},
                      {"target_version", "0.4.0"},   {"last_checked", nullptr},
                      {"downloaded", 1024},          {"total", 1024},
                      {"error_code", nullptr},       {"error_message", nullptr}};
  // Sent again until the page shows it: its own first status request may answer later.
  bool shown = false;
  for (int i = 0; i < 100 && !shown; ++i) {
    app.emit_to("updates", "update-status", ready);
    shown = wait_in_page(app, "updates",
                         "return document.querySelector('h1')?.textContent === 'Обновление готово' && "
                         "document.querySelector('.update-actions button')?.textContent === "
                         "'Обновить и перезапустить';",
                         200ms);
  }
  checks.expect("update window shows a downloaded update", shown, "title or button missing");
  std::this_thread::sleep_for(300ms);
  const auto file = out / "updates.png";
  auto shot = probe::snapshot(app, "updates", file.string());
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(file, ec);
  checks.expect("screenshot of updates written", shot && !ec && bytes > 0, shot ? file.string() : shot.error());
  (void)window->hide();
}

}  // namespace smoke
