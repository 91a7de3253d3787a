// Links of the program's own scheme: "vantorelie://summon" summons the pop-up and
// "vantorelie://auth?token=…" delivers a sign-in token to the settings window.
#pragma once

#include <string>
#include <string_view>

#include "platform/shell/shell.h"

namespace assistant {

// Longest sign-in token accepted, in bytes.
inline constexpr std::size_t kMaxTokenBytes = 8192;

// U+0000 to U+001F or U+007F to U+009F anywhere in the text.
bool contains_control_chars(std::string_view value);

// Every other link, also one that does not parse, is ignored.
void handle_deep_link(shell::App& app, const std::string& url);

}  // namespace assistant
