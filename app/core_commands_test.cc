/*
 * Drives the core commands through the dispatcher, as a page would, and checks both their answers
 * and their effect on windows. The hide_notice cases run on a simulated desktop, where a minimised
 * target window shows whether the foreground was given back. Each case builds its own TestApp, but
 * the summon target's window handle is a global that the test sets and clears itself.
 */
#include "app/core_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/test_app.h"
#include "win/uia_session.h"

namespace app {
namespace {

using shell::Json;
using testing::TestApp;

TEST(CoreCommandsTest, PermissionsAreAlwaysGrantedAndNothingOpens) {
  TestApp t;
  for (const char* label : {"main", "setup", "selection-hint", "updates"}) {
    EXPECT_EQ(*t.call(label, "permissions"), (Json{{"accessibility", true}, {"screen", true}}));
    EXPECT_EQ(*t.call(label, "request_screen"), true);
    EXPECT_EQ(*t.call(label, "request_accessibility"), true);
    EXPECT_EQ(*t.call(label, "accessibility", {{"prompt", true}}), true);
    for (const char* opener : {"open_accessibility_settings", "open_login_items_settings", "open_screen_settings"}) {
      EXPECT_EQ(*t.call(label, opener), Json(nullptr));
    }
  }
  // Checked after all the calls, so a window shown by any one of them fails here.
  for (const char* label : {"main", "setup", "selection-hint", "updates"}) EXPECT_FALSE(t.visible(label));
}

TEST(CoreCommandsTest, SelectionHintsFlagFollowsItsSwitch) {
  TestApp t;
  EXPECT_EQ(*t.call("setup", "set_selection_hints", {{"enabled", true}}), Json(nullptr));
  EXPECT_EQ(*t.call("setup", "get_selection_hints"), true);
  EXPECT_EQ(*t.call("setup", "set_selection_hints", {{"enabled", false}}), Json(nullptr));
  EXPECT_EQ(*t.call("setup", "get_selection_hints"), false);
  // The switch is also stored as text, not just kept in the in-memory flag that
  // get_selection_hints reads.
  EXPECT_EQ(t.read("selection_hints"), "0");
}

// hide_notice: only while the notice shows on a visible "main"; the foreground goes back to
// the summon's target only while one of our windows is in front.
TEST(CoreCommandsTest, HideNoticeHidesTheNoticeAndGivesTheForegroundBack) {
  struct Case {
    const char* name;
    bool notice;
    bool main_visible;
    std::uint32_t foreground;  // 0: nothing; 1: our process; else another one
    std::optional<std::uint32_t> target;
    // Whether the call is expected to take "main" off the screen.
    bool hidden;
    // Process ids expected to get the foreground back; empty when the target must stay as it was.
    std::vector<std::uint32_t> restored;
  };
  const Case cases[] = {
      {"variants showing, no notice", false, true, 1, 4242, false, {}},
      {"notice, main hidden", true, false, 1, 4242, false, {}},
      {"notice, our window in front", true, true, 1, 4242, true, {4242}},
      {"notice, another application in front", true, true, 77, 4242, true, {}},
      {"notice, nothing in front", true, true, 0, 4242, true, {}},
      {"notice, no target remembered", true, true, 1, std::nullopt, true, {}},
  };
  for (const Case& c : cases) {
    TestApp t;
    // The window of the last summon, minimised, and the window in front.
    sim::Desktop& d = t.desktop();
    const desktop::ProcessId ours = d.own_pid();
    d.start_process({.image_path = "C:\\Apps\\target.exe", .pid = 4242});
    // Opened minimised so that a restore leaves two visible traces: the window is in front and it
    // is no longer minimised.
    const desktop::WindowHandle target = d.open_window({.pid = 4242, .minimized = true});
    win::summon_target_window.store(target);
    if (c.foreground != 0) {
      // 1 is a placeholder for the real id, known only once the desktop exists; 77 is used as it
      // stands and needs a process of its own.
      const desktop::ProcessId front = c.foreground == 1 ? ours : c.foreground;
      if (front != ours) d.start_process({.image_path = "C:\\Apps\\other.exe", .pid = front});
      d.activate(d.open_window({.pid = front}));
    }
    // Taken before the call, so that a target already in front could not pass for a restored one.
    const desktop::WindowHandle front_before = d.foreground_window();
    // The target came back: it is in front and no longer minimised.
    auto restored = [&] {
      return d.foreground_window() == target && d.foreground_window() != front_before && !d.is_minimized(target)
                 ? std::vector<std::uint32_t>{4242}
                 : std::vector<std::uint32_t>{};
    };
    t.state().secure_notice_shown.store(c.notice);
    t.state().summon_target_pid.set(c.target);
    // Focusing "main" also makes it visible, which hide_notice requires before it acts.
    if (c.main_visible) t.harness().focus("main");
    EXPECT_EQ(*t.call("main", "hide_notice"), Json(nullptr)) << c.name;
    EXPECT_EQ(t.visible("main"), c.main_visible && !c.hidden) << c.name;
    EXPECT_EQ(restored(), c.restored) << c.name;
    // hide_notice leaves the flag as it found it, so the second call below is stopped by the
    // hidden window, not by the flag.
    EXPECT_EQ(t.state().secure_notice_shown.load(), c.notice) << c.name;
    // A second call finds "main" hidden and does nothing.
    EXPECT_EQ(*t.call("main", "hide_notice"), Json(nullptr));
    EXPECT_EQ(restored(), c.restored) << c.name;
    // Global state outlives this case's TestApp; without the reset the next user would start with
    // a stale handle.
    win::summon_target_window.store(0);
  }
}

}  // namespace
}  // namespace app
