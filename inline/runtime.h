// The inline runtime's start: the "windows-inline" thread with its two overlay windows
// ("inline-ghost" over the target field, "inline-debug" for diagnostics), the hook thread that
// keeps the low-level keyboard and mouse hooks, and the runtime loop that owns the runtime's
// state and is the only receiver of its channel.
//
// Both threads belong to the process's workers: they run until the process stops them.
#pragma once

#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "inline/channel.h"
#include "platform/shell/shell.h"
#include "platform/sys/clock.h"

namespace inline_ {

inline constexpr const char* kGhostWindow = "inline-ghost";
inline constexpr const char* kDebugWindow = "inline-debug";

// Writes one line about the runtime to the error stream: "автоподсказки", the platform on Windows
// (where the feature lives), ": " and the reason.
void runtime_error_line(const std::string& reason);

// Starts the runtime once per process. A second call succeeds and does nothing; a start that
// failed stays failed (`started` is set, later messages are dropped) and says why.
std::expected<void, std::string> start_inline_runtime(shell::App& app);

// The loop the runtime thread runs once its overlays exist and its hook thread has reported:
// it owns the runtime's state and is the only receiver of `channel`, and returns only when the
// process stops its worker (or it cannot run at all).
using RuntimeLoopBody = void (*)(shell::App app, RuntimeChannel& channel, bool hooks_available, std::stop_token stop,
                                 sys::Clock& clock);
// The program installs its loop before any page can start the runtime; a start without one
// fails with a reason.
void install_runtime_loop(RuntimeLoopBody body) noexcept;

// The body of "windows-inline": builds the overlay windows, starts the hook thread, publishes
// whether the keys can be followed, then runs the installed loop until `stop`.
void inline_thread_main(shell::App app, std::shared_ptr<RuntimeChannel> channel, std::stop_token stop,
                        sys::Clock& clock);

namespace testing {
// Tests only: stops and joins the runtime and hook threads (with every other worker of the
// process) and empties the sending slot, so that the next test may start a runtime again.
void stop_runtime();
}  // namespace testing

}  // namespace inline_
