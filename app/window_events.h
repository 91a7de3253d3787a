// The window-event listener: keeps the long-lived windows alive when the user closes them,
// hides the pop-up after it lost the focus, and re-fits the settings window on a scale change.
#pragma once

#include "platform/shell/shell.h"

namespace app {

// Called on the event-loop thread for every event of every window.
void on_window_event(shell::App& app, const shell::WindowEvent& event);

}  // namespace app
