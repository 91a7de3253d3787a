// Per-thread DPI awareness and monitors.
//
// The desktop keeps geometry in physical pixels. A thread that is per-monitor aware sees
// physical pixels; a DPI-unaware thread sees every rectangle divided by the scale of the
// monitor it lies on (96 DPI = scale 1); a system-aware thread sees it scaled by
// system DPI / monitor DPI.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/desktop/types.h"

namespace desktop {

enum class DpiAwareness { Unaware, System, PerMonitor, PerMonitorV2 };

struct MonitorInfo {
  MonitorHandle handle = 0;
  Rect monitor;     // the whole monitor
  Rect work_area;   // without the taskbar and docked bars
  std::uint32_t dpi = 96;
  bool primary = false;
};

class Dpi {
 public:
  virtual ~Dpi() = default;
  // Sets the calling thread's awareness and returns the previous one; nothing when refused.
  virtual std::optional<DpiAwareness> set_thread_dpi_awareness(DpiAwareness awareness) = 0;
  virtual DpiAwareness thread_dpi_awareness() = 0;
  // The monitor that holds the largest part of the rectangle; with `nearest` false a rectangle
  // on no monitor gives 0, otherwise the nearest monitor.
  virtual MonitorHandle monitor_from_rect(Rect rect, bool nearest) = 0;
  virtual std::optional<MonitorInfo> monitor_info(MonitorHandle monitor) = 0;
  virtual std::vector<MonitorInfo> monitors() = 0;
  // DPI of the monitor a window is on; 0 for a handle that is not a window.
  virtual std::uint32_t dpi_for_window(WindowHandle window) = 0;
};

}  // namespace desktop
