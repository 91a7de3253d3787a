// The clock that the program's waits run on: the one registered with the shell as managed
// state (tests register a virtual one), else the machine's.
#pragma once

#include "platform/shell/shell.h"
#include "platform/sys/clock.h"

namespace assistant {

inline sys::Clock& app_clock(const shell::App& app) {
  if (auto clock = app.try_state<sys::Clock>()) return *clock;
  return sys::real_clock();
}

}  // namespace assistant
