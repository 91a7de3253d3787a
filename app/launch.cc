/*
 * Works out from restart markers and arguments how this process was started, and answers a later
 * launch of the program. The markers are taken from the environment as two flags, which outrank
 * the arguments in launch_mode. A second launch is judged by its arguments alone.
 */
#include "app/launch.h"

#include "platform/shell/start_link.h"
#include "platform/sys/fatal.h"
#include "setup/setup_window.h"

namespace app {
namespace {

bool marks_launch(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == kAutostartArg || is_link_argument(arg)) return true;
  }
  return false;
}

}  // namespace

RestartMarkers take_restart_markers(sys::Env& env) {
  RestartMarkers markers;
  markers.relaunch = env.get(kRelaunchMarker).has_value();
  // A throw here leaves the update marker unread and still set.
  if (!env.remove(kRelaunchMarker)) throw sys::FatalError(std::string("cannot remove ") + kRelaunchMarker);
  markers.update_restart = env.get(kUpdateRestartMarker).has_value();
  if (!env.remove(kUpdateRestartMarker)) throw sys::FatalError(std::string("cannot remove ") + kUpdateRestartMarker);
  return markers;
}

bool is_link_argument(std::string_view arg) { return arg.starts_with(kLinkPrefix); }

LaunchMode launch_mode(bool update_restart, bool relaunch, const std::vector<std::string>& args) {
  if (relaunch) return kNormalLaunch;
  if (update_restart) return kLinkLaunch;
  bool link = false;
  for (const auto& arg : args) {
    if (arg == kAutostartArg) return kAutostart;
    link = link || is_link_argument(arg);
  }
  return link ? kLinkLaunch : kNormalLaunch;
}

void handle_second_launch(shell::App& app, const std::vector<std::string>& args, const std::string&) {
  // The link may carry a sign-in token: it goes to the program's own listener, never to a page.
  const std::vector<std::string> after_program(args.begin() + (args.empty() ? 0 : 1), args.end());
  if (auto link = shell::start_link(after_program, app.context().deep_link_schemes)) {
    app.emit_to_listeners("deep-link://new-url", shell::Json::array({*link}));
  }
  // Asks whether an argument looks like a link, not whether one was delivered: two links reach no
  // listener, yet the settings stay closed.
  if (marks_launch(args)) return;
  setup::show_setup(app, std::nullopt);
}

void relaunch(shell::App& app) {
  app.restart({{kRelaunchMarker, "1"}});
}

}  // namespace app
