// The simulated compositor: renders what the screen shows from the visible top-level windows in
// z-order, each painted as simple pixels (a fill, boxes, an optional per-pixel painter), over the
// desktop background on the monitors and black outside them. It also paces frames: a change of a
// window's visibility made through the port reaches the screen only with the next composed frame
// (every 1/60 s of virtual time), or at once after a flush that waits for that frame.
//
// Not thread-safe by itself: sim::Desktop calls it with its model lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/desktop/types.h"
#include "platform/sys/clock.h"

namespace sim {

// A colour as 0xRRGGBB.
using Color = std::uint32_t;

// The background of the desktop where no window covers a monitor.
inline constexpr Color kDesktopBackground = 0x3A6EA5;

struct Box {
  desktop::Rect rect;  // relative to the window's top-left corner, physical pixels
  Color color = 0;
};

// How a window is painted, in this order: the fill, the boxes, then the painter (when set) for
// every pixel of the window, given window-relative physical coordinates.
struct WindowLook {
  Color fill = 0xFFFFFF;
  std::vector<Box> boxes;
  std::function<Color(std::int32_t x, std::int32_t y)> painter;
  // A layered window (an overlay with per-pixel transparency): in a screen copy only with the
  // copy's layered-window flag.
  bool layered = false;
};

// One window as the compositor draws it.
struct Layer {
  desktop::Rect rect;  // physical screen pixels
  std::shared_ptr<const WindowLook> look;
};

class Compositor {
 public:
  static constexpr sys::Duration kFrame{16'666'667};

  // Renders the physical region `area` into `out` (area width × height pixels, rows top-down,
  // each pixel 0x00RRGGBB, which is blue, green, red, 0 in memory). `top_first` lists the
  // windows the screen shows, topmost first; layered ones are skipped unless `with_layered`.
  static void render(const std::vector<Layer>& top_first, const std::vector<desktop::Rect>& monitors,
                     desktop::Rect area, bool with_layered, std::vector<std::uint32_t>& out);

  // A port call changed whether a window is shown; `was_shown` is what it was before.
  void visibility_changed(desktop::WindowHandle window, bool was_shown, sys::Instant now);
  // Whether the screen shows the window at `now`, given whether it is shown in the model.
  bool on_screen(desktop::WindowHandle window, bool shown_now, sys::Instant now);
  // The instant of the next composed frame after `now`.
  static sys::Instant next_frame(sys::Instant now);
  // A frame was composed: every change made so far is on the screen.
  void frame_presented() { pending_.clear(); }

 private:
  struct Pending {
    bool presented = false;  // what the screen still shows
    sys::Instant since;      // when the model changed
  };
  std::map<desktop::WindowHandle, Pending> pending_;
};

}  // namespace sim
