#include "assistant/selection_hint.h"

#include <chrono>
#include <memory>
#include <stop_token>

#include "app/core/app_state.h"
#include "app/core/settings.h"
#include "assistant/timing.h"

namespace assistant {

void selection_hint_handler(shell::App app, std::stop_token stop) {
  auto& state = app.state<app::AppState>();
  auto parker = std::make_shared<sys::Parker>();
  state.selection_hint_thread.set(parker);
  std::stop_callback wake(stop, [parker] { parker->unpark(); });
  sys::Clock& clock = app_clock(app);
  while (!stop.stop_requested()) {
    auto hint = app.window("selection-hint");
    if (!hint) break;
    if (!state.selection_hints_enabled.load()) {
      state.selection_target.set(std::nullopt);
      (void)hint->hide();
      hint.reset();
      parker->park_for(clock, std::chrono::seconds(1));
      continue;
    }
    hint.reset();
    // Looking for fresh selections every 50 ms is filled in by the selection-hint work.
    parker->park_for(clock, std::chrono::milliseconds(50));
  }
}

void use_selection_hint(shell::App& app) {
  if (auto hint = app.window("selection-hint")) (void)hint->hide();
  // Bringing back the selection's window and preparing the capture is filled in by the
  // selection-hint work.
}

void dismiss_selection_hint(shell::App& app) {
  app.state<app::AppState>().selection_hint_dismissed.store(true);
  if (auto hint = app.window("selection-hint")) (void)hint->hide();
}

std::expected<void, std::string> set_selection_hints(shell::App& app, bool enabled) {
  if (auto saved = app::write_setting_checked(app, "selection_hints", enabled ? "1" : "0"); !saved) {
    return std::unexpected(saved.error());
  }
  auto& state = app.state<app::AppState>();
  state.selection_hints_enabled.exchange(enabled);
  if (enabled) {
    if (auto watcher = state.selection_hint_thread.get()) watcher->unpark();
  } else {
    state.selection_target.set(std::nullopt);
    dismiss_selection_hint(app);
  }
  if (auto item = state.selection_hints_item.get()) {
    if (auto tray = app.backend().tray(item->tray_id)) (void)tray->set_item_checked(item->item_id, enabled);
  }
  app.emit("selection-hints-changed", enabled);
  return {};
}

}  // namespace assistant
