// The default icon of every window the shell creates: 32 x 32, RGBA, 8 bits per channel.
#pragma once

#include <cstdint>
#include <vector>

namespace config {

inline constexpr int kIconSize = 32;

// Rows top to bottom, 4 bytes per pixel (R, G, B, A), 4,096 bytes.
std::vector<std::uint8_t> default_window_icon();

}  // namespace config
