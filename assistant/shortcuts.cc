#include "assistant/shortcuts.h"

#include "assistant/hotkeys.h"
#include "assistant/summon.h"
#include "assistant/tray.h"
#include "core/app_state.h"

namespace assistant {

void on_global_shortcut(shell::App& app, const shell::Shortcut&, const shell::ShortcutEvent& event) {
  auto& state = app.state<app::AppState>();
  // A probe that waits for this shortcut takes both its press and its release, and nothing
  // else happens.
  if (auto probe = state.hotkey_probe.get(); probe && probe->shortcut_id == event.id) {
    if (probe->sender) (void)probe->sender->try_send(event);
    return;
  }
  if (event.state != shell::ShortcutState::Released) return;
  if (event.id == kCycleScenario.id()) {
    app.emit_to("main", "cycle-scenario");
  } else if (event.id == kToggleInline.id()) {
    toggle_inline_from_tray(app);
  } else if (event.id == kExcludeApp.id()) {
    exclude_foreground_from_tray(app);
  } else {
    trigger_summon(app);
  }
}

}  // namespace assistant
