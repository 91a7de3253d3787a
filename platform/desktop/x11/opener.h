// The desktop's "open" verb on Linux: xdg-open, given the target as one argument (no shell).
#pragma once

#include "platform/sys/clock.h"
#include "platform/sys/process.h"

namespace desktop::x11 {

// Runs an opener: true when it ends with success, or is still running after `wait` (without a
// desktop environment xdg-open may run the browser itself and wait until it is closed). A
// running opener is then reaped on a worker of its own and left running when the program ends.
bool run_opener(const sys::ChildSpec& spec, sys::Clock& clock, sys::Duration wait);

// Opens `target` with xdg-open, waiting at most three seconds for its answer.
bool open_with_xdg(const std::string& target);

}  // namespace desktop::x11
