/*
 * Checks the simulated desktop's window, process, monitor and automation rules, and how a text
 * field replaces its selection. Most tests open windows for one started process, change the
 * desktop through its calls and compare what it then reports. Time comes from a virtual clock, so
 * a wait of 20 seconds is measured as clock movement and not really spent. The field test needs no
 * desktop calls and works on a Field alone.
 */
#include "platform/sim/desktop.h"

#include <gtest/gtest.h>

#include "platform/sim/builders.h"

namespace sim {
namespace {

using desktop::Rect;
using namespace std::chrono_literals;

class SimDesktopTest : public ::testing::Test {
 protected:
  // Everything but the process and the rectangle keeps the WindowSpec defaults, so a test that
  // needs an owner or a focused field fills in its own spec.
  desktop::WindowHandle open(desktop::ProcessId pid, Rect rect = {0, 0, 400, 300}) {
    WindowSpec spec;
    spec.pid = pid;
    spec.rect = rect;
    return sim.open_window(spec);
  }
  // The order of these members matters: the desktop is built on the clock, and the process is
  // started on the desktop.
  sys::VirtualClock clock;
  Desktop sim{clock};
  desktop::ProcessId app = sim.start_process({.image_path = "C:\\a\\app.exe"});
};

TEST_F(SimDesktopTest, ForegroundRules) {
  const desktop::WindowHandle first = open(app);
  const desktop::WindowHandle second = open(app);
  EXPECT_EQ(sim.foreground_window(), 0);  // opening does not activate
  // A newly opened window goes on top of the order even though it is not activated.
  EXPECT_EQ(sim.z_order(), (std::vector{second, first}));
  sim.activate(first);
  EXPECT_EQ(sim.z_order().front(), first);

  sim.refuse_foreground(true);
  EXPECT_FALSE(sim.set_foreground_window(second));
  EXPECT_EQ(sim.foreground_window(), first);
  sim.refuse_foreground(false);
  EXPECT_TRUE(sim.set_foreground_window(second));

  sim.show_window(second, desktop::ShowCommand::Hide);  // the next visible window takes over
  EXPECT_EQ(sim.foreground_window(), first);
  // The second window is still hidden, so no visible window is left to take over.
  sim.close_window(first);
  EXPECT_EQ(sim.foreground_window(), 0);
}

TEST_F(SimDesktopTest, OwnedWindowsAndProcessIdReuse) {
  const desktop::WindowHandle owner = open(app);
  WindowSpec dialog_spec;
  dialog_spec.pid = app;
  dialog_spec.owner = owner;
  const desktop::WindowHandle dialog = sim.open_window(dialog_spec);
  WindowSpec nested = dialog_spec;
  // The chain is inner to dialog to owner, so root_owner has to climb two links.
  nested.owner = dialog;
  const desktop::WindowHandle inner = sim.open_window(nested);
  EXPECT_EQ(sim.root_owner(inner), owner);

  sim.end_process(app);
  EXPECT_FALSE(sim.is_window(owner));
  EXPECT_FALSE(sim.is_window(inner));
  // Asking for the ended process's id must give a new process with its own image path, not the old
  // one's.
  const desktop::ProcessId reused = sim.start_process({.image_path = "C:\\b\\other.exe", .pid = app});
  EXPECT_EQ(reused, app);
  EXPECT_EQ(sim.process_image_path(app), u"C:\\b\\other.exe");
}

TEST_F(SimDesktopTest, CoordinatesFollowTheThreadsDpiAwareness) {
  sim.clear_monitors();
  sim.add_monitor({0, 0, 1920, 1080}, 96);
  sim.add_monitor({1920, 0, 4800, 1620}, 144);
  const desktop::WindowHandle window = open(app, {2400, 300, 3000, 900});
  EXPECT_EQ(sim.dpi_for_window(window), 144u);
  // The window is on the 144 dpi monitor and an unaware thread sees 96 dpi, so each coordinate is
  // multiplied by 96/144: 2400 becomes 1600 and 900 becomes 600.
  EXPECT_EQ(sim.window_rect(window), (Rect{1600, 200, 2000, 600}));  // scaled for an unaware thread
  EXPECT_EQ(sim.set_thread_dpi_awareness(desktop::DpiAwareness::PerMonitorV2), desktop::DpiAwareness::Unaware);
  EXPECT_EQ(sim.window_rect(window), (Rect{2400, 300, 3000, 900}));
  // The rectangle covers 20 pixels of the first monitor's width and 100 of the second's, so the
  // second wins.
  EXPECT_EQ(sim.monitor_from_rect({1900, 0, 2100, 100}, false), sim.monitors()[1].handle);
  EXPECT_EQ(sim.monitor_from_rect({-500, -500, -400, -400}, false), 0);
}

TEST_F(SimDesktopTest, HungProviderWaitsForTheSessionsTimeout) {
  ElementSpec field = edit_field("f", "Name", "x", {0, 0, 100, 20});
  field.focused = true;
  field.hung = true;
  WindowSpec spec;
  spec.pid = app;
  spec.root.children = {field};
  sim.activate(sim.open_window(spec));
  // With calls costing no time, the clock moves only by the timeout being measured.
  sim.set_uia_call_cost({});
  ASSERT_EQ(sim.com_initialize(desktop::Apartment::MultiThreaded), desktop::ComInit::Ok);
  auto automation = sim.create_automation();
  const auto start = clock.now();
  EXPECT_EQ(automation->focused_element().error(), desktop::UiaError::TimedOut);
  EXPECT_EQ(clock.now() - start, 20s);  // the system's default
  automation->set_transaction_timeout(300ms);
  EXPECT_FALSE(automation->focused_element());
  EXPECT_EQ(clock.now() - start, 20s + 300ms);
  // The automation object must be released while COM is still initialised on this thread.
  automation.reset();
  sim.com_uninitialize();
}

TEST_F(SimDesktopTest, FieldTypingReplacesTheSelectionInUtf16Units) {
  Field field("😀 hello world");
  // The emoji takes two UTF-16 units and the space one, so "hello" starts at 3. Typing three units
  // there leaves the caret at 6.
  field.select(3, 5);
  field.type_utf8("bye");
  EXPECT_EQ(field.utf8(), "😀 bye world");
  ASSERT_EQ(field.selections.size(), 1u);
  EXPECT_EQ(field.selections[0].start, 6u);
  EXPECT_EQ(field.selections[0].end, 6u);
}

}  // namespace
}  // namespace sim
