#include "assistant/popup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/test_app.h"
#include "assistant/summon.h"
#include "inline/control.h"
#include "platform/sim/builders.h"
#include "win/uia_session.h"

namespace assistant {
namespace {

using app::testing::TestApp;

// Waits for another thread. The bound only ends a run that went wrong, so it leaves a loaded
// machine all the time it needs.
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(FitTest, PlacesThePopUpOnTheMonitorOfTheRememberedField) {
  TestApp t;
  t.harness().set_monitors({shell::Monitor{"left", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0},
                            shell::Monitor{"right", {1920, 0}, {1280, 1024}, {1920, 0}, {1280, 1000}, 1.25}});
  // The pop-up still sits on the left monitor; the field is on the right one.
  t.state().popup_anchor.set(app::PopupAnchor{2000, 500, 300, 40});
  ASSERT_TRUE(t.call("main", "fit", {{"height", 200}}).has_value());
  auto shown = *t.harness().window_state("main");
  EXPECT_EQ(shown.position.x, 2000);
  EXPECT_EQ(shown.position.y, 550);  // 10 px below the field
  EXPECT_TRUE(shown.visible);
  EXPECT_TRUE(shown.focused);

  // Off every monitor: the nearest one, here the left one.
  t.state().popup_anchor.set(app::PopupAnchor{-500, -500, 10, 10});
  ASSERT_TRUE(t.call("main", "fit", {{"height", 200}}).has_value());
  EXPECT_EQ(t.harness().window_state("main")->position.x, 8);

  t.harness().set_monitors({});
  auto outside = t.call("main", "fit", {{"height", 200}});
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error(), "no monitor");
}

// "above" moves the pop-up over a field only: a point anchor (a caret or the cursor) keeps it below.
TEST(FitTest, GoesAboveOnlyAFieldAnchor) {
  struct Case {
    const char* what;
    app::PopupAnchor anchor;
    bool is_field;
    bool above;
    shell::PhysicalPosition at;
  };
  const Case cases[] = {
      {"field, above", {500, 600, 300, 30}, true, true, {500, 390}},
      {"field, below", {500, 600, 300, 30}, true, false, {500, 640}},
      {"point, above asked", {500, 600, 0, 0}, false, true, {510, 610}},
  };
  for (const Case& c : cases) {
    TestApp t;
    t.state().popup_anchor.set(c.anchor);
    t.state().anchor_is_field.store(c.is_field);
    ASSERT_TRUE(t.call("main", "fit", {{"height", 200}, {"width", 460}, {"above", c.above}}).has_value()) << c.what;
    EXPECT_EQ(t.harness().window_state("main")->position, c.at) << c.what;
  }
}

// The pop-up takes the keyboard focus only when fit shows it, and not while the protected-field
// notice is on screen: the focus stays in the field the user was typing into.
TEST(FitTest, TakesTheFocusOnlyWhenItShowsThePopUpWithoutTheNotice) {
  struct Case {
    const char* what;
    bool notice;
    bool shown_before;
    bool focused;
  };
  const Case cases[] = {
      {"hidden", false, false, true},
      {"hidden, notice on", true, false, false},
      {"already shown", false, true, false},
  };
  for (const Case& c : cases) {
    TestApp t;
    t.state().secure_notice_shown.store(c.notice);
    if (c.shown_before) {
      ASSERT_TRUE(t.app().window("main")->show().has_value());
    }
    ASSERT_TRUE(t.call("main", "fit", {{"height", 200}}).has_value()) << c.what;
    const auto shown = *t.harness().window_state("main");
    EXPECT_TRUE(shown.visible) << c.what;
    EXPECT_EQ(shown.focused, c.focused) << c.what;
  }
}

// The anchor is the focused field, or the cursor when the field is a tall document with the
// cursor inside it (its top edge may be far from where the user looks).
TEST(AnchorPopupTest, TheFieldOrTheCursorInsideATallField) {
  struct Case {
    const char* what;
    desktop::Rect field;  // left, top, right, bottom
    shell::PhysicalPosition cursor;
    bool cursor_only;
    app::PopupAnchor anchor;
  };
  const Case cases[] = {
      {"a field", {200, 800, 1000, 850}, {640, 480}, false, {200, 800, 800, 50}},
      {"a field, cursor only", {200, 800, 1000, 850}, {640, 480}, true, {640, 480, 0, 0}},
      {"a tall field, cursor inside", {100, 100, 1000, 900}, {640, 480}, false, {640, 480, 0, 0}},
      {"a tall field, cursor below it", {100, 100, 1000, 900}, {640, 950}, false, {100, 100, 900, 800}},
  };
  for (const Case& c : cases) {
    TestApp t;
    sim::Desktop& d = t.desktop();
    sim::WindowSpec spec{.pid = d.start_process({.image_path = "C:\\Apps\\Notes.exe"}), .rect = {0, 0, 1920, 1040}};
    sim::ElementSpec field = sim::edit_field("field", "Text", "Some text", c.field);
    field.focused = true;
    spec.root.children = {field};
    d.activate(d.open_window(std::move(spec)));
    t.harness().set_cursor(c.cursor);
    anchor_popup(t.app(), *t.app().window("main"), c.cursor_only);
    EXPECT_EQ(t.state().popup_anchor.get(), c.anchor) << c.what;
    EXPECT_EQ(t.state().anchor_is_field.load(), c.anchor.width != 0) << c.what;
  }
}

// hide_popup gives the foreground back to the summoned window (restored when minimised) while
// one of our windows is in front, and leaves another application in front alone.
TEST(HidePopupTest, GivesTheForegroundBackToTheSummonedWindow) {
  struct Case {
    const char* what;
    bool minimised;
    bool ours_in_front;
    bool target_in_front;
  };
  const Case cases[] = {
      {"our pop-up in front", false, true, true},
      {"target minimised", true, true, true},
      {"another application in front", false, false, false},
  };
  for (const Case& c : cases) {
    TestApp t;
    sim::Desktop& d = t.desktop();
    const desktop::ProcessId pid = d.start_process({.image_path = "C:\\Apps\\Notes.exe"});
    const desktop::WindowHandle target = d.open_window({.pid = pid});
    t.state().summon_target_pid.set(pid);
    win::summon_target_window.store(target);
    const desktop::WindowHandle front = d.open_window(
        {.pid = c.ours_in_front ? d.own_pid() : d.start_process({.image_path = "C:\\Apps\\Mail.exe"})});
    d.activate(front);
    d.set_minimized(target, c.minimised);
    ASSERT_TRUE(t.app().window("main")->show().has_value());
    EXPECT_EQ(*t.call("main", "hide_popup"), Json(nullptr));
    EXPECT_FALSE(t.visible("main")) << c.what;
    EXPECT_EQ(d.foreground_window(), c.target_in_front ? target : front) << c.what;
    EXPECT_EQ(d.is_minimized(target), !c.target_in_front && c.minimised) << c.what;
    win::summon_target_window.store(0);
  }
}

// Every caller pauses the inline runtime with whole seconds under "seconds": the runtime reads
// nothing else and turns a missing "seconds" into a 1 s pause.
TEST(PauseInlineTest, EachCallerSendsItsPauseInSeconds) {
  struct Case {
    const char* caller;
    std::function<void(TestApp&)> act;
    int seconds;
    app::testing::TestAppOptions options = {};
  };
  const std::vector<Case> cases = {
      {"fit",
       [](TestApp& t) {
         ASSERT_TRUE(t.call("main", "fit", {{"height", 200}}).has_value());
       },
       0},
      {"paste",
       [](TestApp& t) {
         ASSERT_TRUE(t.call("main", "paste", {{"text", "x"}, {"auto", false}}).has_value());
       },
       5},
      {"summon",
       [](TestApp& t) {
         sim::Desktop& d = t.desktop();
         d.activate(d.open_window({.pid = d.start_process({.image_path = "C:\\Apps\\Notes.exe"})}));
         trigger_summon(t.app());
         // The summon's worker releases its flag when done; it must not outlive the app.
         eventually([&] { return !t.state().summon_busy.load(); });
       },
       60},
      {"blur", [](TestApp& t) { hide_popup_after_blur(t.app()); }, 1},
  };
  for (const auto& c : cases) {
    TestApp t(c.options);
    inline_::testing::ScopedRuntimeChannel channel;
    c.act(t);
    // The blur's pause comes from a timer.
    std::optional<shell::Json> sent;
    eventually([&] { return (sent = channel.next_control()).has_value(); });
    EXPECT_EQ(sent, (shell::Json{{"op", "suspend"}, {"seconds", c.seconds}})) << c.caller;
  }
}

}  // namespace
}  // namespace assistant

namespace assistant {
namespace {

TEST(PlacePopupTest, BelowTheAnchorAboveWhenAskedBesideOrAgainstAMarginWhenNeitherFits) {
  const Rect screen{0, 0, 1920, 1040};
  struct Case {
    const char* what;
    Rect anchor;
    double width, height;
    Rect work;
    bool above;
    std::pair<double, double> at;
  };
  const Case cases[] = {
      {"caret point", {500, 300, 0, 0}, 460, 200, screen, false, {510, 310}},
      {"field, above", {500, 600, 300, 30}, 460, 200, screen, true, {500, 390}},
      {"field, no room above", {500, 100, 300, 30}, 460, 200, screen, true, {500, 140}},
      {"field at the right edge", {1800, 300, 100, 30}, 460, 200, screen, false, {1452, 340}},
      {"too low above and below: right of it", {100, 40, 200, 30}, 460, 60, {0, 0, 1920, 100}, false, {310, 32}},
      {"too low, no room right: left of it", {1400, 40, 500, 30}, 460, 60, {0, 0, 1920, 100}, false, {930, 32}},
      {"nowhere: the roomier margin", {200, 70, 1500, 20}, 900, 90, {0, 0, 1920, 100}, false, {200, 8}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(place_popup(c.anchor, c.width, c.height, c.work, c.above), c.at) << c.what;
  }
}

TEST(PlacePopupTest, TheMonitorNearestTheAnchorsCentreTheFirstOfEquals) {
  const std::vector<Rect> two{{0, 0, 1000, 1000}, {2000, 0, 1000, 1000}};
  EXPECT_EQ(monitor_for_point({1500, 500, 0, 0}, two), 0u);
  EXPECT_EQ(monitor_for_point({1600, 500, 0, 0}, two), 1u);
  EXPECT_EQ(monitor_for_point({5000, 5000, 10, 10}, {{0, 0, 1, 1}}), 0u);
  EXPECT_EQ(monitor_for_point({0, 0, 0, 0}, {}), std::nullopt);
}

TEST(FitTest, SizesAreKeptWithinTheirLimits) {
  TestApp t;
  t.harness().set_monitors({shell::Monitor{"hi-dpi", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.5}});
  struct Case {
    Json args;
    double width, height;
  };
  const Case cases[] = {
      {{{"height", 50}, {"width", 300}}, 320, 80},
      {{{"height", 300}, {"width", 600}}, 560, 300},
      {{{"height", 5000}}, 380, (1040 - 16) / 1.5},
      {{{"height", 300}, {"width", 460}}, 460, 300},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(t.call("main", "fit", c.args).has_value());
    const auto state = *t.harness().window_state("main");
    EXPECT_NEAR(state.inner.width, c.width * state.scale_factor, 1) << c.args.dump();
    EXPECT_NEAR(state.inner.height, c.height * state.scale_factor, 1) << c.args.dump();
  }
  EXPECT_EQ(t.call("main", "fit", {{"height", "tall"}}).error().empty(), false);
}

}  // namespace
}  // namespace assistant
