/*
 * Feeds shortcut events straight into on_global_shortcut, without registering anything with the
 * system, and checks the effects: events sent to the windows, the tray title and menu, stored
 * settings and the shared state. Fixed shortcuts and refused summons are checked right after the
 * call. A summon that captures finishes later, so those tests poll with eventually(). The
 * simulated desktop decides which application is in front.
 */
#include "assistant/shortcuts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "app/test_app.h"
#include "assistant/hotkeys.h"
#include "assistant/summon.h"
#include "assistant/tray.h"
#include "inline/commands.h"
#include "platform/desktop/unavailable.h"

namespace assistant {
namespace {

using namespace std::chrono_literals;
using app::testing::TestApp;
using shell::Json;
using shell::ShortcutState;

template <typename Condition>
// A summon may run the real OCR engine, which takes seconds on a loaded machine: the wait is
// generous and ends as soon as the condition holds.
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // Asked once more after the loop, so a condition that comes true just as the time runs out still
  // counts.
  return condition();
}

// Another application in front, so that a summon captures (and finds nothing to read).
void show_foreign_app(TestApp& t) {
  sim::Desktop& d = t.desktop();
  d.activate(d.open_window({.pid = d.start_process({.image_path = "C:\\Apps\\Notes.exe"})}));
}

// Counts since the TestApp was created, so a test expects 0 before its first summon and 1 after
// it.
std::size_t summons(TestApp& t) { return t.harness().payloads("main", "summon-ready").size(); }

// The event carries the shortcut's own id, which is also what a waiting probe is registered under.
void fire(TestApp& t, const shell::Shortcut& s, ShortcutState state) {
  on_global_shortcut(t.app(), s, shell::ShortcutEvent{s.id(), state});
}

// The tray is built first because toggling inline is checked through its menu item and title.
TEST(GlobalShortcutTest, OnlyTheReleaseActsAndEachFixedShortcutHasItsOwnAction) {
  TestApp t;
  show_foreign_app(t);
  ASSERT_TRUE(build_tray(t.app()).has_value());
  // The plugin's ids of the fixed shortcuts.
  EXPECT_EQ(kCycleScenario.id(), 589861u);
  EXPECT_EQ(kToggleInline.id(), 589862u);
  EXPECT_EQ(kExcludeApp.id(), 589866u);

  fire(t, kCycleScenario, ShortcutState::Pressed);
  EXPECT_TRUE(t.harness().payloads("main", "cycle-scenario").empty());
  fire(t, kCycleScenario, ShortcutState::Released);
  // Exactly one event with a null payload: the earlier press added nothing. Only "main" receives
  // it, not "setup".
  EXPECT_EQ(t.harness().payloads("main", "cycle-scenario"), std::vector<Json>{nullptr});
  EXPECT_TRUE(t.harness().payloads("setup", "cycle-scenario").empty());

  fire(t, kToggleInline, ShortcutState::Released);
  EXPECT_FALSE(t.inline_state().enabled.load());
  // "0" is the exact text that setup_app reads as switched off, so the choice holds at the next
  // start.
  EXPECT_EQ(t.read("inline_enabled"), "0");
  EXPECT_FALSE(t.harness().menu_item("inline-enabled")->checked);
  EXPECT_EQ(t.harness().tray_spec("main")->title, "Vuvodidizo выключено");
  fire(t, kToggleInline, ShortcutState::Released);
  EXPECT_TRUE(t.inline_state().enabled.load());
  EXPECT_TRUE(t.harness().menu_item("inline-enabled")->checked);
  EXPECT_EQ(t.harness().tray_spec("main")->title, "Vuvodidizo включено");
  // The title is cleared by a timer that the harness moves on by hand, so no real time passes.
  t.harness().advance_timers(std::chrono::seconds(2));
  EXPECT_EQ(t.harness().tray_spec("main")->title, "");  // the flash is over

  fire(t, kExcludeApp, ShortcutState::Released);
  EXPECT_EQ(summons(t), 0u);
  fire(t, *parse_hotkey_id("ctrl_alt_j"), ShortcutState::Pressed);
  EXPECT_EQ(summons(t), 0u);
  // A shortcut that is none of the fixed ones summons, again on release only. The wait also covers
  // summon_busy, so the summon has finished before the TestApp is destroyed.
  fire(t, *parse_hotkey_id("ctrl_alt_j"), ShortcutState::Released);
  EXPECT_TRUE(eventually([&] { return summons(t) == 1u && !t.state().summon_busy.load(); }));
}

TEST(GlobalShortcutTest, ExcludingTheApplicationInFrontTogglesItAndSaysSo) {
  TestApp t;
  ASSERT_TRUE(build_tray(t.app()).has_value());
  t.write("inline-defaults-windows-v1", "1");
  // The last notice was about another application: the one in front now is meant.
  t.inline_state().notice.set(inline_::InlineNotice{.kind = "idle", .app = "Telegram", .bundle = "Telegram"});
  auto pid = t.desktop().start_process({.image_path = "C:\\Program Files\\Notes\\Notes.exe"});
  t.desktop().activate(t.desktop().open_window(sim::WindowSpec{.pid = pid, .rect = {0, 0, 800, 600}}));
  // The same shortcut works as a switch: the first release excludes "Notes", the second lifts the
  // exclusion. The tray title names the application each time, and "Telegram" from the old notice
  // is never touched.
  fire(t, kExcludeApp, ShortcutState::Released);
  EXPECT_TRUE(inline_::is_app_excluded(t.app(), "Notes"));
  EXPECT_EQ(t.harness().tray_spec("main")->title, "Не подсказываю в «Notes»");
  fire(t, kExcludeApp, ShortcutState::Released);
  EXPECT_FALSE(inline_::is_app_excluded(t.app(), "Notes"));
  EXPECT_EQ(t.harness().tray_spec("main")->title, "Снова подсказываю в «Notes»");
  EXPECT_FALSE(inline_::is_app_excluded(t.app(), "Telegram"));
}

TEST(GlobalShortcutTest, AWaitingProbeTakesItsShortcutsEventsAndNothingElseHappens) {
  TestApp t;
  show_foreign_app(t);
  auto channel = std::make_shared<sys::Channel<shell::ShortcutEvent>>(4);
  // The probe is matched by shortcut id and has room for 4 events. It receives the press as well
  // as the release, although a press has no effect in normal handling.
  t.state().hotkey_probe.set(app::HotkeyProbe{kCycleScenario.id(), channel});
  fire(t, kCycleScenario, ShortcutState::Pressed);
  fire(t, kCycleScenario, ShortcutState::Released);
  EXPECT_EQ(channel->size(), 2u);
  // try_recv takes the oldest event out, so the size is checked first; the press must come before
  // the release.
  EXPECT_EQ(channel->try_recv()->state, ShortcutState::Pressed);
  EXPECT_TRUE(t.harness().payloads("main", "cycle-scenario").empty());
  // Another shortcut keeps its normal action.
  fire(t, *parse_hotkey_id("ctrl_alt_k"), ShortcutState::Released);
  EXPECT_TRUE(eventually([&] { return summons(t) == 1u; }));
}

TEST(GlobalShortcutTest, ASummonThatCannotCaptureSaysWhyAndStaysFree) {
  TestApp t;
  desktop::UnavailableDesktop none("this platform has no desktop backend yet");
  // Declared last, so the replacement ends before the desktop it refers to and the TestApp are
  // destroyed.
  desktop::ScopedDesktop scope(none);
  fire(t, *parse_hotkey_id("ctrl_alt_j"), ShortcutState::Released);
  // No wait is needed: the refusal is reported within the call itself, with the backend's reason
  // after the prefix. The busy flag is clear and nothing is pending, so a later summon is not
  // blocked.
  EXPECT_EQ(t.lines(),
            std::vector<std::string>{"summon: nothing can be captured: this platform has no desktop backend yet"});
  EXPECT_FALSE(t.state().summon_busy.load());
  EXPECT_FALSE(t.state().pending_summon.get().has_value());
}

}  // namespace
}  // namespace assistant
