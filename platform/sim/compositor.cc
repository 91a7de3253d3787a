// Rendering and frame pacing of the simulated compositor.
#include "platform/sim/compositor.h"

#include <algorithm>

namespace sim {
namespace {

// Draws windows into a pixel buffer and decides when a visibility change reaches the screen.
// Rendering keeps no state: rectangles are cut to the requested area, then painted over one
// another from the bottom up. Pacing keeps one pending entry per changed window and compares frame
// numbers counted from the clock's epoch, so a change shows once a later frame begins.
std::int64_t frame_index(sys::Instant t) {
  const std::int64_t ns = t.time_since_epoch().count();
  const std::int64_t f = Compositor::kFrame.count();
  // Rounds down for negative times too, where plain division would round towards zero: -1 ns
  // belongs to frame -1, not 0.
  return ns >= 0 ? ns / f : -((-ns + f - 1) / f);
}

// The part of `r` inside `area`, in area-relative coordinates; empty when they do not meet.
struct Span {
  std::int32_t x0, y0, x1, y1;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

Span clip(desktop::Rect r, desktop::Rect area) {
  // Rectangles that do not meet give reversed edges: 0..50 against an area of 100..300 yields x0 =
  // 0, x1 = -50, which counts as empty.
  return {std::max(r.left, area.left) - area.left, std::max(r.top, area.top) - area.top,
          std::min(r.right, area.right) - area.left, std::min(r.bottom, area.bottom) - area.top};
}

void fill(std::vector<std::uint32_t>& out, std::int32_t stride, Span s, Color color) {
  // Reversed edges must not reach std::fill, which needs a valid range.
  if (s.empty()) return;
  const std::uint32_t pixel = color & 0xFFFFFF;
  for (std::int32_t y = s.y0; y < s.y1; ++y) {
    auto row = out.begin() + static_cast<std::ptrdiff_t>(y) * stride;
    std::fill(row + s.x0, row + s.x1, pixel);
  }
}

}  // namespace

void Compositor::render(const std::vector<Layer>& top_first, const std::vector<desktop::Rect>& monitors,
                        desktop::Rect area, bool with_layered, std::vector<std::uint32_t>& out) {
  const std::int32_t width = std::max(0, area.right - area.left);
  const std::int32_t height = std::max(0, area.bottom - area.top);
  // Zero is the black that remains outside the monitors.
  out.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  for (const desktop::Rect& monitor : monitors) fill(out, width, clip(monitor, area), kDesktopBackground);
  for (auto it = top_first.rbegin(); it != top_first.rend(); ++it) {
    const WindowLook& look = *it->look;
    if (look.layered && !with_layered) continue;
    const Span visible = clip(it->rect, area);
    if (visible.empty()) continue;
    fill(out, width, visible, look.fill);
    for (const Box& box : look.boxes) {
      const desktop::Rect on_screen{it->rect.left + box.rect.left, it->rect.top + box.rect.top,
                                    it->rect.left + box.rect.right, it->rect.top + box.rect.bottom};
      Span s = clip(on_screen, area);
      // Boxes may reach past their window, so they are cut to its visible part.
      s = {std::max(s.x0, visible.x0), std::max(s.y0, visible.y0), std::min(s.x1, visible.x1),
           std::min(s.y1, visible.y1)};
      fill(out, width, s, box.color);
    }
    if (look.painter) {
      // Overwrites fill and boxes, but only for pixels inside the area.
      for (std::int32_t y = visible.y0; y < visible.y1; ++y)
        for (std::int32_t x = visible.x0; x < visible.x1; ++x)
          out[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
              look.painter(area.left + x - it->rect.left, area.top + y - it->rect.top) & 0xFFFFFF;
    }
  }
}

void Compositor::visibility_changed(desktop::WindowHandle window, bool was_shown, sys::Instant now) {
  auto it = pending_.find(window);
  // Keeps the first state recorded in a frame: hiding and reshowing within it must not lose what
  // the screen shows.
  if (it != pending_.end() && frame_index(now) == frame_index(it->second.since)) return;  // still the old frame
  pending_[window] = {was_shown, now};
}

bool Compositor::on_screen(desktop::WindowHandle window, bool shown_now, sys::Instant now) {
  auto it = pending_.find(window);
  if (it == pending_.end()) return shown_now;
  if (frame_index(now) > frame_index(it->second.since)) {
    pending_.erase(it);
    return shown_now;
  }
  return it->second.presented;
}

sys::Instant Compositor::next_frame(sys::Instant now) {
  // Strictly later than now, even exactly on a frame boundary.
  return sys::Instant(kFrame * (frame_index(now) + 1));
}

}  // namespace sim
