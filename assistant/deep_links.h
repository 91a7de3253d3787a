// Links of the program's own scheme: "vantorelie://summon" summons the pop-up and
// "vantorelie://auth?token=…" delivers a sign-in token to the settings window.
#pragma once

#include <string>

#include "platform/shell/shell.h"

namespace assistant {

// Longest sign-in token accepted, in bytes.
inline constexpr std::size_t kMaxTokenBytes = 8192;

// Every other link, also one that does not parse, is ignored.
void handle_deep_link(shell::App& app, const std::string& url);

}  // namespace assistant
