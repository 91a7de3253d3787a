// Test fixture for this module: a simulated desktop with one foreign application in front whose
// window holds the elements a test describes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/builders.h"
#include "platform/sim/desktop.h"
#include "platform/sys/clock.h"
#include "platform/sys/workers.h"
#include "win/uia_session.h"

namespace win::testing {

class SimDesktopTest : public ::testing::Test {
 protected:
  static constexpr desktop::Rect kWindowRect{100, 100, 1100, 900};
  static constexpr desktop::Rect kFieldRect{200, 800, 1000, 850};

  ~SimDesktopTest() override {
    // A worker a test started (a capture, a hand-over) may still use this desktop.
    sys::process_workers().stop_and_join();
    summon_target_window.store(0);
  }

  // Opens a window of `app` holding `children` and brings it to the front.
  desktop::WindowHandle show_app(std::vector<sim::ElementSpec> children, desktop::ProcessId pid = 0) {
    return sim::open_in_front(sim, pid == 0 ? app : pid, kWindowRect, std::move(children));
  }
  // A focused single-line edit "field" holding `text`.
  static sim::ElementSpec focused_edit(std::string_view text, std::string name = "Comment") {
    sim::ElementSpec field = sim::edit_field("field", std::move(name), text, kFieldRect);
    field.focused = true;
    return field;
  }
  static sim::ElementSpec focused_document(std::string_view text, std::string name = "Comment") {
    sim::ElementSpec field = sim::document_field("field", std::move(name), text, kFieldRect);
    field.focused = true;
    return field;
  }

  sys::VirtualClock clock;
  sim::Desktop sim{clock};
  desktop::ScopedDesktop scoped{sim};
  desktop::ProcessId app = sim.start_process({.image_path = "C:\\Program Files\\Notes\\Notes.exe"});
};

}  // namespace win::testing
