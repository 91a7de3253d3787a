// How the process was started (normal, autostart, link, self-restart), the hand-over of a
// second launch, and the restart of the program by itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.h"
#include "platform/sys/env.h"

namespace app {

inline constexpr const char* kRelaunchMarker = "VANTORELIE_RELAUNCH";
inline constexpr const char* kUpdateRestartMarker = "VANTORELIE_UPDATE_RESTART";
inline constexpr std::string_view kAutostartArg = "--autostart";
inline constexpr std::string_view kLinkPrefix = "vantorelie:";

enum LaunchMode : int {
  kNormalLaunch = 0,  // by the user, or after `relaunch`
  kAutostart = 1,     // "--autostart"
  kLinkLaunch = 2,    // a link argument, or after an update install
};

// The self-restart markers found at start. Registered with the shell as managed state by
// start-up, for the set-up hook.
struct RestartMarkers {
  bool relaunch = false;
  bool update_restart = false;
};

// Reads and removes both markers (only their existence counts). Call it before any thread
// starts: changing the environment races with every thread that reads it. A marker that cannot
// be removed is a broken invariant (sys::FatalError).
RestartMarkers take_restart_markers(sys::Env& env);

bool is_link_argument(std::string_view arg);
// `args`: the process's own arguments (the program path may be among them).
LaunchMode launch_mode(bool update_restart, bool relaunch, const std::vector<std::string>& args);

// The single-instance callback: `args` is the second launch's whole list, program path first.
// A single link argument is delivered as a deep link; a launch with neither a link nor
// "--autostart" brings the settings window forward. `cwd` is not used.
void handle_second_launch(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

// Asks the shell to restart with the relaunch marker in the new process's environment. The page
// gets no answer.
void relaunch(shell::App& app);

}  // namespace app
