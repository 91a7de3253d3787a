// The settings and onboarding window: showing it at a page and fitting it into the work area
// of its monitor.
#pragma once

#include <optional>
#include <string>

#include "platform/shell/shell.h"

namespace setup {

// Fits the window into its monitor's work area (the primary monitor when it is on none): the
// size is capped by the available size and the position clamped 12 physical pixels inside.
// Failed reads change nothing; failed changes are ignored.
void fit_setup_window(shell::App& app, shell::Window& window);

// Fits, shows and focuses "setup" (nothing when it does not exist); with a page, emits
// "setup-page" to all windows, where every page but "access" becomes "onboarding" until the
// onboarding is finished.
void show_setup(shell::App& app, std::optional<std::string> page);

}  // namespace setup
