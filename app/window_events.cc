/*
 * Sorts window events by kind and then by label, and does nothing for a kind or label it does not
 * name. A close is refused by writing through the event's own flag before the window is hidden or
 * handed on.
 */
#include "app/window_events.h"

#include "assistant/popup.h"
#include "inline/control.h"
#include "platform/sys/fatal.h"
#include "setup/setup_window.h"
#include "update/commands.h"

namespace app {
namespace {

// Both the flag pointer and the window may be missing, so each is tested. The result of hide() is
// dropped: the close stays refused even if hiding fails.
void keep_and_hide(shell::App& app, const shell::WindowEvent& event) {
  if (event.prevent_close) *event.prevent_close = true;
  if (auto window = app.window(event.label)) (void)window->hide();
}

void on_close_requested(shell::App& app, const shell::WindowEvent& event) {
  const std::string& label = event.label;
  // Only the close is refused in this branch; what then happens to the window is left to
  // defer_update.
  if (label == "updates") {
    if (event.prevent_close) *event.prevent_close = true;
    update::defer_update(app);
  } else if (label == "inline-debug") {
    keep_and_hide(app, event);
    inline_::inline_control(app, shell::Json{{"op", "debug-hide"}});
  } else if (label == "setup" || label == "main" || label == "selection-hint" || label == "inline-ghost") {
    // The pop-up, the hint button and the ghost surface are created once; closing one would
    // leave summons, hints or suggestions broken until a restart.
    keep_and_hide(app, event);
  }
}

}  // namespace

void on_window_event(shell::App& app, const shell::WindowEvent& event) {
  switch (event.kind) {
    case shell::WindowEventKind::CloseRequested:
      on_close_requested(app, event);
      break;
    case shell::WindowEventKind::Blurred:
      if (event.label == "main") {
        assistant::hide_popup_after_blur(app);
      }
      break;
    case shell::WindowEventKind::ScaleFactorChanged:
      if (event.label == "setup") {
        if (auto window = app.window("setup")) setup::fit_setup_window(app, *window);
      }
      break;
    default:
      break;
  }
}

}  // namespace app
