/*
 * Sizes and places the "setup" window, then shows it and tells the pages which page to open. The
 * fit picks a monitor with a usable scale factor, reads the window's geometry and runs the same
 * arithmetic once for the width and once for the height. Sizes leave it in logical pixels and
 * positions in physical ones.
 */
#include "setup/setup_window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/settings.h"

namespace setup {
namespace {

// One axis of the fit, in physical pixels unless named logical.
struct Axis {
  double inner = 0;
  double outer = 0;
  double position = 0;
  double work_origin = 0;
  double work_size = 0;
};

struct AxisFit {
  double min_logical = 0;
  double size_logical = 0;
  std::int32_t position = 0;
};

// Physical pixels as a 32-bit integer: saturated at the type's ends, 0 for a value that is not a
// number.
std::int32_t to_pixels(double value) {
  // Tested before the clamp, which would pass a NaN through to a cast that is undefined for it.
  if (std::isnan(value)) return 0;
  constexpr double low = std::numeric_limits<std::int32_t>::min();
  constexpr double high = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(value, low, high));
}

// A monitor whose scale factor is 0 or not finite gives nothing to divide by: it counts as a
// monitor that could not be read.
std::optional<shell::Monitor> usable(const std::optional<shell::Monitor>& monitor) {
  if (!monitor || !std::isfinite(monitor->scale_factor) || monitor->scale_factor <= 0) return std::nullopt;
  return monitor;
}

AxisFit fit_axis(const Axis& a, double scale, double floor_logical, double cap_logical) {
  double frame = std::max(a.outer - a.inner, 0.0);
  // Leaves 12 pixels on both sides of the framed window. With a work width of 800, a frame of 16
  // and scale 1 this gives 800 - 16 - 24 = 760. The floor wins on a tiny monitor, even if the
  // window then sticks out.
  double available = std::max((a.work_size - frame - 24.0) / scale, floor_logical);
  AxisFit fit;
  fit.min_logical = std::min(available, cap_logical);
  fit.size_logical = std::min(a.inner / scale, available);
  std::int32_t new_outer = to_pixels(fit.size_logical * scale + frame);
  double low = a.work_origin + 12.0;
  double high = a.work_origin + a.work_size - new_outer - 12.0;
  // The lower bound is applied last, so it wins when the window is too large and `high` falls
  // below `low`; std::clamp would be undefined there.
  fit.position = to_pixels(std::max(low, std::min(a.position, high)));
  return fit;
}

}  // namespace

void fit_setup_window(shell::App& app, shell::Window& window) {
  std::optional<shell::Monitor> monitor;
  // The read can fail or succeed with no monitor; both cases, and an unusable scale, fall through
  // to the primary monitor.
  if (auto current = window.current_monitor(); current) monitor = usable(*current);
  if (!monitor) {
    if (auto primary = app.backend().primary_monitor(); primary) monitor = usable(*primary);
  }
  if (!monitor) return;
  auto inner = window.inner_size();
  auto outer = window.outer_size();
  auto position = window.outer_position();
  if (!inner || !outer || !position) return;
  double scale = monitor->scale_factor;
  // The floor and the cap of the minimum size are logical: 200 and 480 across, 240 and 560 down.
  AxisFit x = fit_axis({double(inner->width), double(outer->width), double(position->x),
                        double(monitor->work_position.x), double(monitor->work_size.width)},
                       scale, 200.0, 480.0);
  AxisFit y = fit_axis({double(inner->height), double(outer->height), double(position->y),
                        double(monitor->work_position.y), double(monitor->work_size.height)},
                       scale, 240.0, 560.0);
  (void)window.set_min_size(shell::LogicalSize{x.min_logical, y.min_logical});
  (void)window.set_size(shell::LogicalSize{x.size_logical, y.size_logical});
  (void)window.set_position(shell::PhysicalPosition{x.position, y.position});
}

void show_setup(shell::App& app, std::optional<std::string> page) {
  auto window = app.window("setup");
  if (!window) return;
  fit_setup_window(app, *window);
  (void)window->show();
  (void)window->set_focus();
  if (!page) return;
  // Only the presence of the setting counts, so an empty value also lets the asked page through.
  if (*page != "access" && !app::read_setting(app, "onboarded")) page = "onboarding";
  app.emit("setup-page", *page);
}

}  // namespace setup
