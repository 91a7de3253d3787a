// The inline runtime's control entry: every command, tray action and hotkey that wants the
// runtime to do something hands it one JSON message ({"op": …}) through `inline_control`.
#pragma once

#include <cstdint>
#include <string>

#include "inline/channel.h"
#include "inline/shared.h"
#include "platform/shell/shell.h"

namespace inline_ {

// Voids the shown suggestion at once for the operations that change what may be shown, applies
// "enabled" on the caller's thread (flag, setting "inline_enabled", the tray's check mark, the
// published status), then makes one attempt to queue the message for the runtime; it is
// dropped when the runtime has not started or its channel is full or closed. Never waits.
void inline_control(shell::App& app, const shell::Json& op);

// The small senders built on it.
void suspend_inline(shell::App& app, std::uint32_t seconds);
void send_inline_debug_toggle(shell::App& app);
void send_inline_hotkey_label(shell::App& app, const std::string& label);

// Writes "inline-runtime.json" (skipped silently when it cannot be) and emits
// "inline-settings-changed" to all windows with the status read from the flags of State.
void publish_inline_runtime(shell::App& app);

}  // namespace inline_
