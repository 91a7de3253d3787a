// Inserting a chosen variant: onto the clipboard only, or into the remembered field through the
// paste flow. Asynchronous command.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "platform/shell/shell.h"

namespace assistant {

// The expectations the field is checked against before the paste.
struct PasteRequest {
  std::string text;
  std::optional<std::string> expected_selection;
  std::optional<std::string> expected_draft;
};

// The paste flow that runs on the blocking pool: "pasted", "paste_unverified", or its own
// message. Registered as managed state by desktop integration; without it the text is put on
// the clipboard, the paste counts as unverified and the error stream says why.
struct PasteFlow {
  std::function<std::expected<std::string, std::string>(shell::App&, const PasteRequest&)> run;
};

// "copied_manual", "pasted" or "paste_unverified".
std::expected<std::string, std::string> paste(shell::App& app, const std::string& text, std::optional<bool> automatic,
                                              std::optional<std::string> expected_selection,
                                              std::optional<std::string> expected_draft);

}  // namespace assistant
