/*
 * Ends the onboarding by leaving markers in the settings; the later check asks only whether
 * "onboarded" can be read, so its value carries no meaning.
 */
#include "setup/onboarding.h"

#include "core/settings.h"
#include "setup/autostart.h"

namespace setup {

void finish_onboarding(shell::App& app, std::optional<bool> close) {
  app::write_setting(app, "onboarded", "1");
  if (read_autostart()) app::write_setting(app, "autostart_chosen", "1");
  if (close.value_or(true)) {
    if (auto window = app.window("setup")) (void)window->hide();
  }
}

bool onboarding_finished(shell::App& app) { return app::read_setting(app, "onboarded").has_value(); }

}  // namespace setup
