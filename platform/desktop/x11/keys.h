// Virtual keys and X key codes, both ways. Internal to the X11 desktop.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

namespace desktop::x11 {

// The key code a virtual key is sent with; 0 when this keyboard has none.
KeyCode code_of_vk(Display* d, std::uint16_t key);
// The virtual key of a key code (letters and digits by their place under any layout); 0 when none.
std::uint16_t vk_of_code(Display* d, KeyCode code);

}  // namespace desktop::x11
