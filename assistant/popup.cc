/*
 * Remembers an anchor rectangle for the reply pop-up and later sizes, places, shows and hides the
 * window around it. anchor_popup stores the rectangle in the shared app state; fit reads it back,
 * takes the monitor nearest to it, converts the logical size with that monitor's scale and lets
 * place_popup choose the corner, so the anchor has to be stored before fit runs. When fit shows a
 * hidden pop-up it raises popup_showings, and the delayed hide after a blur compares that count to
 * learn whether the pop-up has been shown again since.
 */
#include "assistant/popup.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "assistant/foreground.h"
#include "assistant/timing.h"
#include "core/runtime.h"
#include "inline/control.h"
#include "platform/desktop/desktop.h"
#include "win/field_read.h"

namespace assistant {
namespace {

constexpr double kWorkMargin = 8;
constexpr double kAnchorGap = 10;
constexpr double kMinHeight = 80;
constexpr double kMinWidth = 320;
constexpr double kMaxWidth = 560;
constexpr double kDefaultWidth = 380;

Rect work_rect(const shell::Monitor& m) {
  return {double(m.work_position.x), double(m.work_position.y), double(m.work_size.width),
          double(m.work_size.height)};
}

// A scale of zero or less becomes 1, because fit divides by it.
MonitorArea area_of(const shell::Monitor& m) { return {work_rect(m), m.scale_factor > 0 ? m.scale_factor : 1.0}; }

// Rounded half away from zero and clamped into i32; not-a-number is 0.
std::int32_t to_pixel(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // Clamped while still a double, since converting an out-of-range double to an integer is
  // undefined; 1e12 ends as 2147483647.
  return static_cast<std::int32_t>(std::clamp(r, double(std::numeric_limits<std::int32_t>::min()),
                                              double(std::numeric_limits<std::int32_t>::max())));
}

}  // namespace

void pause_inline(shell::App& app, std::uint32_t seconds) {
  inline_::inline_control(app, shell::Json{{"op", "suspend"}, {"seconds", seconds}});
}

std::optional<CaptureRecord> take_summon(shell::App& app, shell::Window& window) {
  if (window.label() != "main") return std::nullopt;
  return app.state<app::AppState>().pending_summon.take();
}

void anchor_popup(shell::App& app, shell::Window& main, bool cursor_only) {
  auto& state = app.state<app::AppState>();
  std::optional<Rect> cursor;
  // The zero size marks a point: place_popup shifts such an anchor sideways by kAnchorGap.
  if (auto pos = app.backend().cursor_position()) cursor = Rect{double(pos->x), double(pos->y), 0, 0};
  std::optional<win::ScreenRectF> field = cursor_only ? std::nullopt : win::focused_field_rect();
  Rect anchor;
  if (!field) {
    if (!cursor) return;
    anchor = *cursor;
  } else {
    const Rect f{field->x, field->y, field->width, field->height};
    anchor = f;
    // A tall field (a whole document) with the cursor across it: the pop-up goes to the cursor
    // when the cursor is inside the field.
    if (auto area = monitor_work_area(app, main, f);
        area && cursor && f.height > area->work.height / 2 && f.x <= cursor->x && cursor->x < f.x + f.width &&
        f.y <= cursor->y && cursor->y < f.y + f.height) {
      // With a work area 1040 px high, a field has to be taller than 520 px to get here. Its right
      // and bottom edges count as outside.
      anchor = *cursor;
    }
    (void)field;
    state.popup_anchor.set(app::PopupAnchor{anchor.x, anchor.y, anchor.width, anchor.height});
    // False once the cursor has replaced the field, as a tall field never equals a zero-height
    // point. fit honours a wish for "above" only while this is true.
    state.anchor_is_field.exchange(anchor == f);
    return;
  }
  state.popup_anchor.set(app::PopupAnchor{anchor.x, anchor.y, anchor.width, anchor.height});
  state.anchor_is_field.exchange(false);
}

std::optional<std::size_t> monitor_for_point(const Rect& rect, const std::vector<Rect>& monitors) {
  if (monitors.empty()) return std::nullopt;
  if (monitors.size() == 1) return 0;
  const double px = rect.x + rect.width * 0.5, py = rect.y + rect.height * 0.5;
  std::size_t best = 0;
  double best_distance = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Rect& m = monitors[i];
    // Distance along one axis, 0 within the monitor's span. For a centre at x = 2150, a monitor
    // covering 0 to 1920 gives 230 and one covering 1920 to 3200 gives 0.
    const double dx = std::max({m.x - px, px - (m.x + m.width), 0.0});
    const double dy = std::max({m.y - py, py - (m.y + m.height), 0.0});
    const double distance = std::hypot(dx, dy);
    // A strict "less" keeps the earlier of two equally near monitors. strong_order also gives
    // not-a-number a definite place in the order.
    if (i == 0 || std::strong_order(distance, best_distance) < 0) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

std::optional<MonitorArea> monitor_work_area(shell::App& app, shell::Window& window, const Rect& rect) {
  std::vector<shell::Monitor> monitors;
  // A failed listing leaves the vector empty, which leads to the window's current monitor below.
  if (auto listed = app.backend().monitors()) monitors = std::move(*listed);
  std::vector<Rect> rects;
  // Nearness is measured on the full monitor bounds, taskbar included; the work area comes in only
  // with the result. Both vectors share their indices.
  for (const auto& m : monitors) {
    rects.push_back({double(m.position.x), double(m.position.y), double(m.size.width), double(m.size.height)});
  }
  if (auto index = monitor_for_point(rect, rects)) return area_of(monitors[*index]);
  auto current = window.current_monitor();
  if (!current || !*current) return std::nullopt;
  return area_of(**current);
}

std::pair<double, double> place_popup(const Rect& a, double w, double h, const Rect& m, bool above) {
  const double ax = a.width == 0 && a.height == 0 ? a.x + kAnchorGap : a.x;
  const double right = m.x + m.width, bottom = m.y + m.height;
  // A pop-up wider than the work area would put the upper bound below the lower one, which
  // std::clamp does not allow; the max makes both equal, so the left margin wins.
  const double left_min = m.x + kWorkMargin, left_max = std::max(right - kWorkMargin - w, left_min);
  const double top_min = m.y + kWorkMargin, bottom_max = std::max(bottom - kWorkMargin - h, top_min);
  // The anchor may reach outside the work area, so its edges are pulled in before the room around
  // it is measured.
  const double cx = std::clamp(ax, m.x, std::max(m.x, right));
  const double cy = std::clamp(a.y, m.y, std::max(m.y, bottom));
  const double cb = std::clamp(a.y + a.height, m.y, std::max(m.y, bottom));
  const double cr = std::clamp(ax + a.width, m.x, std::max(m.x, right));
  const double x = std::clamp(cx, left_min, left_max);
  // An anchor at y 500 with height 40 gives y_below 550. A 250 px pop-up in a work area ending at
  // 1000 may start at 742 at the lowest, so it fits below.
  const double y_above = cy - kAnchorGap - h, y_below = cb + kAnchorGap;
  if (above && y_above >= top_min) return {x, y_above};
  if (y_below <= bottom_max) return {x, y_below};
  if (y_above >= top_min) return {x, y_above};
  // Neither above nor below has room: to the right of the anchor is tried first, then to the left,
  // at the anchor's height as far as the margins allow.
  const double ys = std::clamp(cy, top_min, bottom_max);
  if (cr + kAnchorGap <= left_max) return {cr + kAnchorGap, ys};
  if (cx - kAnchorGap - w >= left_min) return {cx - kAnchorGap - w, ys};
  // No side is free, so the pop-up may cover the anchor.
  return {x, cy - m.y > bottom - cb ? top_min : bottom_max};
}

std::expected<void, std::string> fit(shell::App& app, shell::Window& window, app::AppState& state, double height,
                                     std::optional<double> width, std::optional<bool> above) {
  if (!std::isfinite(height)) return std::unexpected(std::string("invalid height"));
  const app::PopupAnchor stored = state.popup_anchor.get();
  const Rect anchor{stored.x, stored.y, stored.width, stored.height};
  auto area = monitor_work_area(app, window, anchor);
  if (!area) return std::unexpected(std::string("no monitor"));
  // The work area is physical and the height logical: 1000 px at scale 1.25 allows (1000 - 16) /
  // 1.25 = 787.2. The outer max keeps the limit from falling below kMinHeight.
  const double max_height = std::max(kMinHeight, (area->work.height - 16) / area->scale);
  const double h = std::min(std::max(height, kMinHeight), max_height);
  // Unlike the height, a width that is not finite is no error and becomes the default.
  const double w = std::clamp(width && std::isfinite(*width) ? *width : kDefaultWidth, kMinWidth, kMaxWidth);
  const bool want_above = above.value_or(false) && state.anchor_is_field.load();
  if (auto sized = window.set_size(shell::LogicalSize{w, h}); !sized) return std::unexpected(sized.error());
  auto [x, y] = place_popup(anchor, w * area->scale, h * area->scale, area->work, want_above);
  if (auto placed = window.set_position({to_pixel(x), to_pixel(y)}); !placed) return std::unexpected(placed.error());
  auto visible = window.is_visible();
  // A pop-up already on screen is resized and moved without taking the focus or counting as a new
  // showing.
  if (visible && *visible) {
    pause_inline(app, 0);
    return {};
  }
  // Raised before the window is shown, so that a blur timer still pending finds a different count
  // and leaves this showing alone.
  state.popup_showings.fetch_add(1);
  if (auto shown = window.show(); !shown) return std::unexpected(shown.error());
  if (!state.secure_notice_shown.load()) {
    if (auto focused = window.set_focus(); !focused) return std::unexpected(focused.error());
  }
  pause_inline(app, 0);
  return {};
}

void hide_popup(shell::App& app) {
  if (auto main = app.window("main")) (void)main->hide();
  const std::uint32_t front = foreground_pid();
  // If another application already has the foreground, the user has moved on and it is not taken
  // away.
  if (front == 0 || front != own_pid()) return;
  auto& state = app.state<app::AppState>();
  // The lock is held while the target window is restored and raised.
  state.summon_target_pid.with([](std::optional<std::uint32_t>& pid) {
    if (pid) restore_target_window(*pid);
  });
}

// The app is taken by value because the timer's callback uses it after this call has returned.
void hide_popup_after_blur(shell::App app) {
  const std::uint64_t showings = app.state<app::AppState>().popup_showings.load();
  app::async_runtime().after(app_clock(app), std::chrono::milliseconds(80), "hide_popup_after_blur",
                             [app, showings]() mutable {
                               auto main = app.window("main");
                               if (!main) return;
                               // Shown again since the blur: this showing is not the one the user left.
                               if (app.state<app::AppState>().popup_showings.load() != showings) return;
                               const auto handle = static_cast<desktop::WindowHandle>(main->native_handle());
                               if (handle != 0) {
                                 desktop::Desktop& desktop = desktop::current();
                                 const desktop::WindowHandle front = desktop.foreground_window();
                                 if (front != 0 && (handle == front || handle == desktop.root_owner(front))) return;
                               }
                               // The headless and GTK shells know their own focus better than the desktop: a focused
                               // "main" is in front.
                               if (main_in_front(*main)) return;
                               (void)main->hide();
                               pause_inline(app, 1);
                             });
}

}  // namespace assistant
