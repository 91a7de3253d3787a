// The shell port's conformance suite: what every backend must do alike, checked through the port
// itself. A backend's test supplies a Driver (how to build its programs, and how to act as a
// page and as the operating system), runs the suite and reports each outcome.
//
// The suite builds several small programs one after another on the calling thread: one that
// runs the everyday checks from a thread of its own and then exits with a known code, and
// three that must fail at start-up or on the loop with the shared exit codes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/builder.h"
#include "platform/shell/shell.h"

namespace shell::conformance {

using Wait = std::chrono::milliseconds;

// The shortcut the suite registers and has pressed: Ctrl+Alt+S.
inline const Shortcut kShortcut{mods::kCtrl | mods::kAlt, 37};

struct Driver {
  BackendFactory factory;
  // Declares the windows "one" and "two" (created at start, hidden) with pages that receive
  // events and can call commands; nothing else is created at start.
  Context context;
  // Calls `command` as the page of window `label`: the answer, or nothing when none came in `wait`.
  std::function<std::optional<Result<Json>>(const App&, const std::string& label, const std::string& command,
                                            const Json& args, Wait wait)>
      invoke;
  // Whether the page of `label` received `event` with `payload` within `wait`.
  std::function<bool(const App&, const std::string& label, const std::string& event, const Json& payload, Wait wait)>
      page_received;
  // The operating system delivers a press and then a release of `shortcut`.
  std::function<Status(const App&, const Shortcut& shortcut)> press_and_release;
  // The user chooses `item` from the menu of tray `tray`.
  std::function<Status(const App&, const std::string& tray, const std::string& item)> choose_menu_item;
  // The program is started again with `link` as its only argument (the running one has the
  // single-instance plugin and the context's identifier).
  std::function<Status(const App&, const std::string& link)> second_launch;
};

struct Outcome {
  std::string name;
  bool passed = false;
  std::string detail;
};

std::vector<Outcome> run(const Driver& driver);

}  // namespace shell::conformance
