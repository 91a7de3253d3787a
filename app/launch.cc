#include "app/launch.h"

#include "assistant/url.h"
#include "platform/sys/fatal.h"
#include "setup/setup_window.h"

namespace app {
namespace {

// The deep-link plugin's rule: exactly one argument after the program path, a URL of one of
// the configured schemes.
std::optional<std::string> single_link(const shell::App& app, const std::vector<std::string>& args) {
  if (args.size() != 2) return std::nullopt;
  auto url = assistant::parse_url(args[1]);
  if (!url) return std::nullopt;
  for (const auto& scheme : app.context().deep_link_schemes) {
    if (url->scheme == scheme) return args[1];
  }
  return std::nullopt;
}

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
  if (auto link = single_link(app, args)) app.emit("deep-link://new-url", shell::Json::array({*link}));
  if (marks_launch(args)) return;
  setup::show_setup(app, std::nullopt);
}

void relaunch(shell::App& app) {
  app.restart({{kRelaunchMarker, "1"}});
}

}  // namespace app
