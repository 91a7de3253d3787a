// The app scheme: serves the context's page assets to the web views, HTML with its content
// security policy as a response header.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/types.h"

namespace shell::gtk {

// The host every page of the app scheme is served under: pages live at "<scheme>://localhost/…".
inline constexpr std::string_view kAppHost = "localhost";

// Registers `scheme` on the context as a secure scheme answered from `assets`.
void register_app_scheme(WebKitWebContext* context, const std::string& scheme,
                         std::function<std::optional<Asset>(std::string_view)> assets);

}  // namespace shell::gtk
