/*
 * Checks the start-up decisions as tables of inputs and expected results, and the environment
 * markers against an in-memory environment. The second-launch and relaunch tests go through a
 * TestApp, whose harness plays the shell: they trigger the action, let the queued work run out,
 * then look at events, windows and the requested restart.
 */
#include "app/launch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "app/test_app.h"

namespace app {
namespace {

using ::testing::ElementsAre;
using testing::TestApp;

TEST(LaunchModeTest, FollowsMarkersThenArguments) {
  struct Case {
    bool update_restart;
    bool relaunch;
    std::vector<std::string> args;
    LaunchMode mode;
  };
  const Case cases[] = {
      {false, false, {}, kNormalLaunch},
      {false, false, {"--autostart"}, kAutostart},
      {false, false, {"vantorelie://summon", "--autostart"}, kAutostart},
      {false, false, {"vantorelie://auth?token=x"}, kLinkLaunch},
      {false, false, {"vantorelie:"}, kLinkLaunch},
      {false, false, {"VANTORELIE://summon"}, kNormalLaunch},
      {false, false, {"vantorelie"}, kNormalLaunch},
      {false, false, {"--autostart=1"}, kNormalLaunch},
      {true, false, {"--autostart"}, kLinkLaunch},
      {false, true, {"--autostart"}, kNormalLaunch},
      {true, true, {"vantorelie://summon"}, kNormalLaunch},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launch_mode(c.update_restart, c.relaunch, c.args), c.mode)
        << c.update_restart << c.relaunch << ::testing::PrintToString(c.args);
  }
}

TEST(RestartMarkersTest, AreReadByExistenceAndRemoved) {
  sys::MemoryEnv env;
  // The empty value shows that existence alone sets a flag; OTHER must survive the removal.
  env.values = {{kRelaunchMarker, ""}, {kUpdateRestartMarker, "1"}, {"OTHER", "x"}};
  RestartMarkers markers = take_restart_markers(env);
  EXPECT_TRUE(markers.relaunch);
  EXPECT_TRUE(markers.update_restart);
  EXPECT_THAT(env.values, ElementsAre(std::pair<const std::string, std::string>("OTHER", "x")));
  // The first call removed both markers, so a second one finds nothing.
  markers = take_restart_markers(env);
  EXPECT_FALSE(markers.relaunch || markers.update_restart);
  // Both markers are already gone here, so the throw comes from the failed removal itself, not
  // from a marker being present.
  env.refuse_removal = true;
  EXPECT_THROW(take_restart_markers(env), sys::FatalError);
}

TEST(SecondLaunchTest, DeliversASingleLinkOrBringsTheSettingsForward) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> links;
    bool settings_shown;
  };
  // Delivery and the settings window are separate outcomes. A link beside another argument, or one
  // with a space in it, is not delivered, but its prefix still keeps the settings closed. The
  // https address lacks the prefix, so it counts as an ordinary launch and opens them.
  const Case cases[] = {
      {{"/opt/vantorelie"}, {}, true},
      {{"/opt/vantorelie", "--autostart"}, {}, false},
      {{"/opt/vantorelie", "vantorelie://auth?token=abc"}, {"vantorelie://auth?token=abc"}, false},
      {{"/opt/vantorelie", "--autostart", "vantorelie://summon"}, {}, false},
      {{"/opt/vantorelie", "https://example.org"}, {}, true},
      {{"/opt/vantorelie", "vantorelie:"}, {"vantorelie:"}, false},
      // A link is delivered only as the single argument.
      {{"/opt/vantorelie", "vantorelie://summon", "--autostart"}, {}, false},
      {{"/opt/vantorelie", "vantorelie://summon", "vantorelie://summon"}, {}, false},
      {{"/opt/vantorelie", "vantorelie://auth?token=a b"}, {}, false},
  };
  for (const Case& c : cases) {
    TestApp t;
    std::vector<std::string> links;
    // The payload is an array of links, flattened here so that a repeated or extra delivery would
    // show up in the comparison.
    t.app().listen("deep-link://new-url", [&](const shell::Json& payload) {
      for (const auto& url : payload) links.push_back(url.get<std::string>());
    });
    t.harness().second_launch(c.args, "/tmp");
    // Events and window changes are checked only once the loop has nothing left to do.
    t.harness().run_until_idle();
    EXPECT_EQ(links, c.links) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.visible("setup"), c.settings_shown) << ::testing::PrintToString(c.args);
    // A link may carry a sign-in token: no page hears of it.
    for (const auto& window : t.app().windows()) {
      EXPECT_TRUE(t.harness().payloads(window->label(), "deep-link://new-url").empty()) << window->label();
    }
  }
}

TEST(RelaunchTest, MarksTheNextProcessAndRestartsWithoutAnswer) {
  TestApp t;
  auto reply = t.harness().invoke("setup", "relaunch");
  t.harness().run_until_idle();
  // The marker travels in the new process's environment; ours stays as it was.
  EXPECT_EQ(t.harness().restart_environment(), (std::map<std::string, std::string>{{kRelaunchMarker, "1"}}));
  // Setting the marker in this process too would make the relaunch flag describe the wrong
  // process.
  EXPECT_EQ(sys::process_env().get(kRelaunchMarker), std::nullopt);
  EXPECT_TRUE(t.harness().restart_requested());
  // The page's call stays pending: neither a result nor an error is sent back.
  EXPECT_FALSE(reply.ready());
  EXPECT_EQ(reply.count(), 0);
}

}  // namespace
}  // namespace app
