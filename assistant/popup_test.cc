#include "assistant/popup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/test_app.h"
#include "assistant/summon.h"
#include "inline/control.h"

namespace assistant {
namespace {

using app::testing::TestApp;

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

  t.state().popup_anchor.set(app::PopupAnchor{-500, -500, 10, 10});
  auto outside = t.call("main", "fit", {{"height", 200}});
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error(), "no monitor");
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
  // A summon pauses only when something can capture.
  app::testing::TestAppOptions with_capture{.manage = [](shell::Builder& b) {
    b.manage(std::make_shared<SummonWorker>(SummonWorker{[](shell::App&) {}}));
  }};
  const std::vector<Case> cases = {
      {"fit", [](TestApp& t) { ASSERT_TRUE(t.call("main", "fit", {{"height", 200}}).has_value()); }, 0},
      {"paste", [](TestApp& t) { ASSERT_TRUE(t.call("main", "paste", {{"text", "x"}, {"auto", false}}).has_value()); }, 5},
      {"summon",
       [](TestApp& t) {
         trigger_summon(t.app());
         // The summon's worker releases its flag when done; it must not outlive the app.
         for (int i = 0; i < 2000 && t.state().summon_busy.load(); ++i) {
           std::this_thread::sleep_for(std::chrono::milliseconds(1));
         }
       },
       60, with_capture},
      {"blur", [](TestApp& t) { hide_popup_after_blur(t.app()); }, 1},
  };
  for (const auto& c : cases) {
    TestApp t(c.options);
    auto channel = std::make_shared<inline_::ControlChannel>(64);
    inline_::set_control_channel(channel);
    c.act(t);
    // The blur's pause comes from a timer.
    std::optional<shell::Json> sent;
    for (int i = 0; i < 2000 && !(sent = channel->try_recv()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(sent, (shell::Json{{"op", "suspend"}, {"seconds", c.seconds}})) << c.caller;
  }
}

}  // namespace
}  // namespace assistant
