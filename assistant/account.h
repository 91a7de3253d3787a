// The account block's native side: the sign-in token waiting from a link, and opening web links
// in the system browser.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/shell/shell.h"

namespace assistant {

// The waiting token, taken out once; null for any caller but "setup" (the token stays).
std::optional<std::string> take_auth_token(shell::App& app, shell::Window& window);

// Opens an https link, or an http link to this machine, without user name or password.
std::expected<void, std::string> open_url(const std::string& url);

}  // namespace assistant
