#include "config/icon.h"

#include <algorithm>
#include <cmath>

namespace config {
namespace {

// Signed distance from (x, y) to a rounded square centred in the icon.
double rounded_square(double x, double y, double half, double radius) {
  double dx = std::abs(x - kIconSize / 2.0) - (half - radius);
  double dy = std::abs(y - kIconSize / 2.0) - (half - radius);
  double outside = std::hypot(std::max(dx, 0.0), std::max(dy, 0.0));
  return outside + std::min(std::max(dx, dy), 0.0) - radius;
}

// Signed distance to the speech bubble: an ellipse with a small tail at its lower left.
double bubble(double x, double y) {
  double ex = (x - 16.0) / 9.5;
  double ey = (y - 14.5) / 7.5;
  double ellipse = (std::hypot(ex, ey) - 1.0) * 7.5;
  // The tail: a triangle between (10, 19), (15, 21) and (9, 25).
  auto edge = [&](double ax, double ay, double bx, double by) {
    return ((bx - ax) * (y - ay) - (by - ay) * (x - ax)) / std::hypot(bx - ax, by - ay);
  };
  double tail = std::max({edge(10, 19, 15, 21), edge(15, 21, 9, 25), edge(9, 25, 10, 19)});
  return std::min(ellipse, tail);
}

}  // namespace

std::vector<std::uint8_t> default_window_icon() {
  // The application mark: a white speech bubble on a blue rounded square, 4x4 supersampled.
  std::vector<std::uint8_t> rgba(kIconSize * kIconSize * 4);
  constexpr int kSamples = 4;
  for (int py = 0; py < kIconSize; ++py) {
    for (int px = 0; px < kIconSize; ++px) {
      double square = 0, white = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          double x = px + (sx + 0.5) / kSamples;
          double y = py + (sy + 0.5) / kSamples;
          if (rounded_square(x, y, 15.5, 7.0) <= 0) {
            square += 1;
            if (bubble(x, y) <= 0) white += 1;
          }
        }
      }
      square /= kSamples * kSamples;
      white /= kSamples * kSamples;
      double blend = square > 0 ? white / square : 0;
      // Blue deepens from top to bottom.
      double t = py / double(kIconSize - 1);
      double r = 0x4f + (0x2f - 0x4f) * t, g = 0x6b + (0x45 - 0x6b) * t, b = 0xf5 + (0xd0 - 0xf5) * t;
      std::uint8_t* out = &rgba[static_cast<std::size_t>((py * kIconSize + px) * 4)];
      out[0] = static_cast<std::uint8_t>(std::lround(r + (255 - r) * blend));
      out[1] = static_cast<std::uint8_t>(std::lround(g + (255 - g) * blend));
      out[2] = static_cast<std::uint8_t>(std::lround(b + (255 - b) * blend));
      out[3] = static_cast<std::uint8_t>(std::lround(255 * square));
    }
  }
  return rgba;
}

}  // namespace config
