#include "assistant/popup.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/core/runtime.h"
#include "assistant/foreground.h"
#include "assistant/timing.h"
#include "inline/control.h"

namespace assistant {
namespace {

constexpr double kWorkMargin = 8;
constexpr double kFieldGap = 10;

bool contains(const shell::Monitor& m, double x, double y) {
  return x >= m.position.x && y >= m.position.y && x < double(m.position.x) + m.size.width &&
         y < double(m.position.y) + m.size.height;
}

}  // namespace

void pause_inline(shell::App& app, std::uint32_t seconds) {
  inline_::inline_control(app, shell::Json{{"op", "suspend"}, {"seconds", seconds}});
}

std::optional<CaptureRecord> take_summon(shell::App& app, shell::Window& window) {
  if (window.label() != "main") return std::nullopt;
  return app.state<app::AppState>().pending_summon.take();
}

std::expected<void, std::string> fit(shell::App& app, shell::Window& window, app::AppState& state, double height,
                                     std::optional<double> width, std::optional<bool> above) {
  if (!std::isfinite(height)) return std::unexpected(std::string("invalid height"));
  double w = width && std::isfinite(*width) ? std::clamp(*width, 320.0, 560.0) : 380.0;
  app::PopupAnchor anchor = state.popup_anchor.get();
  // The monitor of the remembered field (the one holding its centre), wherever the pop-up
  // itself was last shown.
  auto monitors = app.backend().monitors();
  if (!monitors) return std::unexpected(monitors.error());
  std::optional<shell::Monitor> chosen;
  double cx = anchor.x + anchor.width / 2, cy = anchor.y + anchor.height / 2;
  for (const auto& m : *monitors) {
    if (contains(m, cx, cy)) {
      chosen = m;
      break;
    }
  }
  if (!chosen) return std::unexpected(std::string("no monitor"));
  const double scale = chosen->scale_factor > 0 ? chosen->scale_factor : 1.0;
  double max_height = std::max(80.0, (double(chosen->work_size.height) - 16) / scale);
  double h = std::clamp(height, 80.0, max_height);
  if (auto sized = window.set_size(shell::LogicalSize{w, h}); !sized) return std::unexpected(sized.error());

  const double pw = w * scale, ph = h * scale;
  const double left = chosen->work_position.x + kWorkMargin, top = chosen->work_position.y + kWorkMargin;
  const double right = chosen->work_position.x + double(chosen->work_size.width) - kWorkMargin;
  const double bottom = chosen->work_position.y + double(chosen->work_size.height) - kWorkMargin;
  double y_below = anchor.y + anchor.height + kFieldGap;
  double y_above = anchor.y - kFieldGap - ph;
  bool want_above = above.value_or(false) && state.anchor_unchanged.load();
  double y = (want_above || y_below + ph > bottom) && y_above >= top ? y_above : y_below;
  double x = std::max(left, std::min(anchor.x, right - pw));
  y = std::max(top, std::min(y, bottom - ph));
  if (auto placed = window.set_position({std::int32_t(x), std::int32_t(y)}); !placed) {
    return std::unexpected(placed.error());
  }
  auto visible = window.is_visible();
  if (!visible) return std::unexpected(visible.error());
  if (!*visible) {
    if (auto shown = window.show(); !shown) return std::unexpected(shown.error());
    if (!state.secure_notice_shown.load()) {
      if (auto focused = window.set_focus(); !focused) return std::unexpected(focused.error());
    }
  }
  pause_inline(app, 0);
  return {};
}

void hide_popup(shell::App& app) {
  auto main = app.window("main");
  if (!main) return;
  (void)main->hide();
  if (foreground_pid() != own_pid()) return;
  auto target = app.state<app::AppState>().summon_target_pid.get();
  if (target) restore_target_window(*target);
}

void hide_popup_after_blur(shell::App app) {
  app::async_runtime().after(app_clock(app), std::chrono::milliseconds(80), "hide_popup_after_blur", [app]() mutable {
    auto main = app.window("main");
    if (!main || main_in_front(*main)) return;
    (void)main->hide();
    pause_inline(app, 1);
  });
}

}  // namespace assistant
