// The scripts the shell hands to web views: the bridge defined before any page script runs,
// and the call that delivers an event. Both are built from JSON literals, never from page text.
#pragma once

#include <string>
#include <string_view>

#include "platform/shell/types.h"

namespace shell::gtk {

// Name of the script message handler that carries page commands.
inline constexpr std::string_view kBridgeHandler = "vuvo";

// A JSON value written as a literal that is safe inside any script: invalid UTF-8 is replaced,
// U+2028 and U+2029 are escaped and "</" is written as "<\/".
std::string js_literal(const Json& value);

// The event the shell delivers to every page when a compositing manager starts or stops; its
// payload is whether one runs now.
inline constexpr std::string_view kCompositedEvent = "shell:composited";

// The user script injected at document start into the main frame of a window's page:
// `composited` is whether a compositing manager draws the screen as the page loads.
std::string bridge_script(std::string_view window_label, bool composited);

// The call that hands one event to the page.
std::string event_script(std::string_view event, const Json& payload);

// The answer the page's pending invoke receives: {"ok": value} or {"err": text}.
Json reply_envelope(const Result<Json>& answer);

}  // namespace shell::gtk
