// The account block's native side: the sign-in token waiting from a link, and opening web links
// in the system browser.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "platform/shell/shell.h"
#include "platform/sys/clock.h"
#include "platform/sys/process.h"

namespace assistant {

// The waiting token, taken out once; null for any caller but "setup" (the token stays).
std::optional<std::string> take_auth_token(shell::App& app, shell::Window& window);

// Starts the system browser; false when it cannot be started.
using BrowserOpener = std::function<bool(const std::string& url)>;
// Runs the desktop's opener: true when it ends with success, or is still running after `wait`
// (it then started the browser itself and waits for it).
bool run_opener(const sys::ChildSpec& spec, sys::Clock& clock, sys::Duration wait);
// Replaces the browser starter (tests); an empty one restores the system's.
void set_browser_opener(BrowserOpener opener);

// Opens an https link, or an http link to this machine, without user name or password.
std::expected<void, std::string> open_url(const std::string& url);

}  // namespace assistant
