// Inserting a chosen variant: onto the clipboard only, or into the field the summon was made
// for through the paste flow (foreground back to the target, the checks that the field is still
// what the pop-up was built from, the clipboard borrowed for one Ctrl+V, the result verified
// against the field, the clipboard given back). Asynchronous command.
//
// The command runs on the runtime's blocking pool, never holding a task thread while it waits for
// one answer from paste_into_field, which runs on another thread of that pool, owns both busy
// flags and releases them (paste flag first) only after its answer and, after an unconfirmed
// paste, after watching the field for up to 10 s.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/desktop/types.h"
#include "platform/shell/shell.h"

namespace assistant {

// "copied_manual", "pasted" or "paste_unverified".
std::expected<std::string, std::string> paste(shell::App& app, const std::string& text, std::optional<bool> automatic,
                                              std::optional<std::string> expected_selection,
                                              std::optional<std::string> expected_draft);

}  // namespace assistant
