#include "app/window_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/test_app.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;

// Waits (in real time, briefly) for a condition that a short-lived thread makes true.
template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 2000 && !condition(); ++i) std::this_thread::sleep_for(1ms);
  return condition();
}

TEST(WindowEventsTest, CloseRequestsKeepTheProgramsWindows) {
  TestApp t;
  ASSERT_TRUE(t.app().create_window({.label = "inline-ghost"}).has_value());
  ASSERT_TRUE(t.app().create_window({.label = "inline-debug"}).has_value());
  inline_::testing::ScopedRuntimeChannel channel;
  for (const char* label : {"setup", "updates", "inline-debug", "main", "selection-hint", "inline-ghost"}) {
    // Shown without the focus: a focus change would start a blur check of "main".
    ASSERT_TRUE(t.app().window(label)->show().has_value());
    ASSERT_TRUE(t.visible(label)) << label;
    EXPECT_TRUE(t.harness().request_close(label)) << label;
    EXPECT_TRUE(t.harness().window_state(label).has_value()) << label << " was destroyed";
    EXPECT_FALSE(t.visible(label)) << label;
  }
  int debug_hides = 0;
  while (auto op = channel.next_control()) debug_hides += (*op == shell::Json{{"op", "debug-hide"}}) ? 1 : 0;
  EXPECT_EQ(debug_hides, 1);
  // "setup" comes back with its state.
  t.harness().focus("setup");
  EXPECT_TRUE(t.visible("setup"));
}

TEST(WindowEventsTest, MainIsHiddenEightyMillisecondsAfterLosingTheFocus) {
  // While the 80 ms pass, the user may bring "main" back to the front, or the program may show
  // it again without the focus (a paste that failed after hiding it): either way it stays.
  enum class Meanwhile { Nothing, BackInFront, ShownAgain };
  for (Meanwhile meanwhile : {Meanwhile::Nothing, Meanwhile::BackInFront, Meanwhile::ShownAgain}) {
    std::atomic<bool> asked{false};
    TestApp t;
    inline_::testing::ScopedRuntimeChannel channel;
    t.harness().focus("main");
    t.clock().on_advance([&, meanwhile](sys::Instant) {
      if (meanwhile == Meanwhile::BackInFront) (void)t.app().window("main")->set_focus();
      if (meanwhile == Meanwhile::ShownAgain) {
        t.state().popup_showings.fetch_add(1);
        (void)t.app().window("main")->show();
      }
      asked = true;
    });
    t.harness().blur("main");
    ASSERT_TRUE(eventually([&] { return asked.load(); }));
    EXPECT_EQ(t.clock().elapsed(), 80ms);
    if (meanwhile != Meanwhile::Nothing) {
      std::this_thread::sleep_for(5ms);
      t.harness().run_until_idle();
      EXPECT_TRUE(t.visible("main")) << static_cast<int>(meanwhile);
      EXPECT_EQ(channel->size(), 0u);
    } else {
      EXPECT_TRUE(eventually([&] {
        t.harness().run_until_idle();
        return !t.visible("main") && channel->size() == 1;
      }));
      EXPECT_EQ(channel.next_control(), (shell::Json{{"op", "suspend"}, {"seconds", 1}}));
    }
  }
}

TEST(WindowEventsTest, AScaleChangeRefitsOnlyTheSettingsWindow) {
  TestApp t;
  t.harness().set_monitors({shell::Monitor{"small", {0, 0}, {1280, 540}, {0, 0}, {1280, 500}, 1.0}});
  auto before = *t.harness().window_state("setup");
  t.harness().change_scale("main", 1.25);
  EXPECT_EQ(t.harness().window_state("setup")->inner, before.inner);
  t.harness().change_scale("setup", 1.0);
  auto after = *t.harness().window_state("setup");
  // The available height is the work area less the frame (39) and 24 pixels.
  EXPECT_EQ(after.inner.height, 437u);
  EXPECT_EQ(after.min_size, (shell::LogicalSize{480, 437}));
  EXPECT_EQ(after.position.y, 12);
}

}  // namespace
}  // namespace app
