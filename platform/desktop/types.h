// Plain values shared by every concern of the desktop port: handles, ids, rectangles.
#pragma once

#include <compare>
#include <cstdint>

namespace desktop {

// A top-level window handle; pointer-sized, 0 means "no window".
using WindowHandle = std::intptr_t;
// A monitor handle; 0 means "no monitor".
using MonitorHandle = std::intptr_t;
using ProcessId = std::uint32_t;
using ThreadId = std::uint32_t;

// A rectangle as the desktop reports it: edges, right and bottom exclusive. Physical or scaled
// pixels depending on the calling thread's DPI awareness (see dpi.h).
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

}  // namespace desktop
