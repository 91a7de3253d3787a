// The screen part of the simulated desktop: how each window is painted, the compositor, the
// device contexts and bitmaps handed out through the port with their accounting, and the calls
// a test makes fail. sim::Desktop owns one and guards it with its model lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/screen.h"
#include "platform/sim/compositor.h"

namespace sim {

struct ScreenModel {
  struct Dc {
    bool screen = false;               // a screen context (else a memory context)
    desktop::BitmapHandle stock = 0;   // the 1 × 1 bitmap a memory context was made with
    desktop::BitmapHandle selected = 0;
  };
  struct Bitmap {
    std::int32_t width = 1;
    std::int32_t height = 1;
    bool top_down = true;
    bool stock = false;
    std::vector<std::uint32_t> pixels;  // blue, green, red, unused per pixel; empty: no pixel memory
    desktop::DcHandle selected_in = 0;
  };

  Compositor compositor;
  std::map<desktop::WindowHandle, std::shared_ptr<const WindowLook>> looks;
  std::map<desktop::DcHandle, Dc> dcs;
  std::map<desktop::BitmapHandle, Bitmap> bitmaps;
  std::uintptr_t next_handle = 0x2A000;
  // Calls made to fail: name → successful calls still to let through before one failure.
  std::multimap<std::string, int> failures;

  // True when the call named `call` is to fail now (consumes the scripted failure).
  bool take_failure(const std::string& call);
  std::uintptr_t new_handle() { return next_handle += 4; }
};

}  // namespace sim
