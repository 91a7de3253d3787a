// The pop-up of reply variants (window "main"): handing it the capture, remembering where it is
// to be placed, sizing and placing it next to that anchor inside the monitor's work area,
// hiding it, and hiding it after it lost the focus.
//
// Coordinates are physical screen pixels; the page's sizes are logical and are scaled with the
// factor of the monitor chosen for the anchor.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/records.h"
#include "platform/shell/shell.h"

namespace assistant {

// The waiting capture, taken out once; null for any caller but "main" (the capture stays).
std::optional<CaptureRecord> take_summon(shell::App& app, shell::Window& window);

// Stores the rectangle the pop-up will be placed against: the focused field of the application
// in front, or a point at the cursor when `cursor_only`, when no field rectangle can be read, or
// when the field is taller than half the work area and the cursor is inside it. Without either
// the previous anchor stays.
void anchor_popup(shell::App& app, shell::Window& main, bool cursor_only);

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct MonitorArea {
  Rect work;
  double scale = 1.0;
};

// The monitor nearest the rectangle's centre (the first of equals); nothing without monitors.
std::optional<std::size_t> monitor_for_point(const Rect& rect, const std::vector<Rect>& monitors);

// The work area and scale of the monitor for `rect`, else of the window's current monitor.
std::optional<MonitorArea> monitor_work_area(shell::App& app, shell::Window& window, const Rect& rect);

// Top-left corner of a `width` × `height` pop-up next to `anchor`, 8 px inside `work`: below the
// anchor when it fits (above it first when `above`), else above, else beside it, else against the
// roomier margin.
std::pair<double, double> place_popup(const Rect& anchor, double width, double height, const Rect& work, bool above);

std::expected<void, std::string> fit(shell::App& app, shell::Window& window, app::AppState& state, double height,
                                     std::optional<double> width, std::optional<bool> above);

// Hides "main" and, when one of our windows is in front, gives the foreground back to the
// window of the last summon.
void hide_popup(shell::App& app);

// After "main" lost the focus: 80 ms later (a timer; the caller does not wait), unless "main"
// or a window it owns is in front again, hides it and pauses inline suggestions for 1 s.
void hide_popup_after_blur(shell::App app);

// Asks the inline runtime to pause for `seconds` whole seconds; 0 ends a running pause.
void pause_inline(shell::App& app, std::uint32_t seconds);

}  // namespace assistant
