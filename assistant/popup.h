// The pop-up of reply variants (window "main"): handing it the capture, sizing and placing it
// against the remembered field, hiding it, and hiding it after it lost the focus.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/core/app_state.h"
#include "app/core/records.h"
#include "platform/shell/shell.h"

namespace assistant {

// The waiting capture, taken out once; null for any caller but "main" (the capture stays).
std::optional<CaptureRecord> take_summon(shell::App& app, shell::Window& window);

std::expected<void, std::string> fit(shell::App& app, shell::Window& window, app::AppState& state, double height,
                                     std::optional<double> width, std::optional<bool> above);

// Hides "main" and, when one of our windows is in front, gives the foreground back to the
// window of the last summon.
void hide_popup(shell::App& app);

// After "main" lost the focus: 80 ms later (a timer; the caller does not wait), unless "main"
// is in front again, hides it and pauses inline suggestions for 1 s.
void hide_popup_after_blur(shell::App app);

// Asks the inline runtime to pause for `seconds` whole seconds; 0 ends a running pause.
void pause_inline(shell::App& app, std::uint32_t seconds);

}  // namespace assistant
