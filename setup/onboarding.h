// The end of the onboarding.
#pragma once

#include <optional>

#include "platform/shell/shell.h"

namespace setup {

// Writes "onboarded" = "1", "autostart_chosen" = "1" when the autostart entry can be read, and
// hides "setup" unless `close` is false (absent counts as true). Never fails.
void finish_onboarding(shell::App& app, std::optional<bool> close);

// True when the settings file "onboarded" can be read, whatever it holds.
bool onboarding_finished(shell::App& app);

}  // namespace setup
