// The inline runtime's control entry: every command and handler that wants the runtime to do
// something hands it one JSON message ({"op": …}) through `inline_control`.
//
// Process-wide values shared without locks with the keyboard hook: the suggestion generation
// counter and the suggestion-ready flag. The control channel lives in a process-wide slot that
// the runtime fills once when it starts; before that, messages are dropped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/shell/shell.h"
#include "platform/sys/channel.h"

namespace inline_ {

inline constexpr std::size_t kControlChannelCapacity = 64;
using ControlChannel = sys::Channel<shell::Json>;

// Bumped whenever the shown suggestion becomes void; the hook accepts only the current one.
std::atomic<std::uint64_t>& suggestion_generation();
// Set while a suggestion is shown and may be accepted.
std::atomic<bool>& suggestion_ready();

// The runtime's control channel, or null before the runtime created it.
std::shared_ptr<ControlChannel> control_channel();
// Fills the slot (the runtime does this once at start; tests also clear it with null).
void set_control_channel(std::shared_ptr<ControlChannel> channel);

// Voids the shown suggestion for the operations that change what may be shown, applies
// "enabled" (flag, setting "inline_enabled", published status), then offers the message to the
// control channel without waiting (dropped when there is none or it is full). Never fails.
void inline_control(shell::App& app, const shell::Json& op);

// Writes "inline-runtime.json" and emits "inline-settings-changed" to all windows with the
// runtime status taken from the flags of State.
void publish_inline_runtime(shell::App& app);

}  // namespace inline_
