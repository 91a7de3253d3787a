// When the test host ends: its standard input closes (the test that started it has gone) or it
// receives SIGTERM or SIGINT.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "platform/sys/thread.h"

namespace testhost {

// Keeps SIGTERM and SIGINT from every thread so that only the watcher takes them. Call first in
// main, before any thread starts (threads inherit the mask).
void block_stop_signals();

// Watches on a thread of its own and calls `stop` once, on whichever comes first.
std::expected<sys::Thread, std::string> watch_for_stop(std::function<void()> stop);

}  // namespace testhost
