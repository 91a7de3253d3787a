// The inline runtime's start: the "windows-inline" thread with its two overlay windows
// ("inline-ghost" over the target field, "inline-debug" for diagnostics), the hook thread that
// keeps the low-level keyboard and mouse hooks, and the runtime loop that owns the runtime's
// state and is the only receiver of its channel.
//
// Both threads belong to the process's workers: they run until the process stops them.
#pragma once

#include <expected>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "inline/channel.h"
#include "inline/feedback.h"
#include "platform/shell/shell.h"
#include "platform/sys/clock.h"

namespace inline_ {

inline constexpr const char* kGhostWindow = "inline-ghost";
inline constexpr const char* kDebugWindow = "inline-debug";

// Starts the runtime once per process. A second call succeeds and does nothing; a start that
// failed stays failed (`started` is set, later messages are dropped) and says why.
std::expected<void, std::string> start_inline_runtime(shell::App& app);

// What the loop keeps between ticks; only the runtime thread touches it.
struct RuntimeLoop {
  InlineFeedbackState feedback;
  std::set<std::string> surfaces_ready;  // "inline-ghost", "inline-debug"
  std::optional<std::string> hotkey_label;
  std::optional<bool> key_hint;
  std::uint64_t suspended_until = 0;  // loop clock
  std::uint64_t now = 0;              // loop clock: milliseconds since the loop started
};

// Acts on one message taken from the channel.
void apply_runtime_message(shell::App& app, RuntimeLoop& loop, InlineRuntimeMessage& message);

// The body of "windows-inline": builds the overlay windows, then runs the loop until `stop`.
void inline_thread_main(shell::App app, std::shared_ptr<RuntimeChannel> channel, std::stop_token stop,
                        sys::Clock& clock);

namespace testing {
// Tests only: stops and joins the runtime and hook threads (with every other worker of the
// process) and empties the sending slot, so that the next test may start a runtime again.
void stop_runtime();
}  // namespace testing

}  // namespace inline_
