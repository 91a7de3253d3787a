#include "app/setup_hook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/launch.h"
#include "app/test_app.h"
#include "assistant/hotkeys.h"
#include "assistant/tray.h"

namespace app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using testing::TestApp;

// Records what the hook starts, in order; threads run their bodies at once.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> calls;
  // Read when the hook calls build_tray, so a test sets it before start().
  bool tray_fails = false;

  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }

  // The lambdas fill SetupServices by position and must follow its field order. They capture this,
  // so each test declares its Recorder before the TestApp, which is then destroyed first.
  SetupServices services() {
    return SetupServices{
        [this](shell::App, std::stop_token) { add("watcher"); },
        [this](shell::App, std::string id, int mode, std::stop_token) { add("hotkey-thread:" + id + ":" + std::to_string(mode)); },
        [this](shell::App& app) -> std::expected<std::vector<shell::MenuItemHandle>, std::string> {
          add("tray");
          if (tray_fails) return std::unexpected(std::string("no notification area"));
          // The real tray is built, so the tests can also check the scenario items and the tray
          // itself.
          return assistant::build_tray(app);
        },
        [this](shell::App&, std::optional<std::string> page) { add("show_setup:" + page.value_or("-")); },
        [this](shell::App&, const std::string& url) { add("link:" + url); },
        [](std::string, std::function<void(std::stop_token)> body) -> std::expected<void, std::string> {
          // The body ends before start_worker returns, which makes the recorded order repeatable:
          // a worker's entry always precedes the steps the hook takes after starting it. A default
          // stop_token never asks for a stop.
          body(std::stop_token());
          return {};
        }};
  }
};

struct Start {
  std::map<std::string, std::string> settings;
  std::vector<std::string> args;
  RestartMarkers markers;
  // Marks Ctrl+Alt with key code 35 as held by another program. Registration fails only if the
  // stored hotkey is that same shortcut, so the decision table sets both together.
  bool summon_taken = false;
};

// Starts a program with the settings written before the set-up hook runs.
std::unique_ptr<TestApp> start(Recorder& recorder, const Start& s) {
  // Copies for the manage callback, which then does not depend on the caller's temporary Start.
  auto settings = s.settings;
  auto markers = s.markers;
  return std::make_unique<TestApp>(testing::TestAppOptions{
      .setup_hook = true,
      .args = s.args,
      .taken_elsewhere = s.summon_taken ? std::vector<shell::Shortcut>{{shell::mods::kCtrl | shell::mods::kAlt, 35}}
                                        : std::vector<shell::Shortcut>{},
      .manage = [&recorder, settings, markers](shell::Builder& b) {
        b.manage(std::make_shared<SetupServices>(recorder.services()));
        // Registered even when no marker is set, so the hook uses these values and never takes
        // markers from the environment of the test process.
        b.manage(std::make_shared<RestartMarkers>(markers));
        // No App exists yet, so the folder comes from the builder's states and the folder overload
        // of write_setting is used. at() throws if no SettingsFolder was registered earlier.
        auto folder = b.spec().states->values.at(typeid(SettingsFolder));
        for (const auto& [key, value] : settings) write_setting(*std::static_pointer_cast<SettingsFolder>(folder), key, value);
      }});
}

// "onboarded" is stored empty because the hook only asks whether the file can be read. With a link
// among the arguments the launch mode is 2, not a normal launch, so no settings window is opened.
// The link is collected early but handled last, after the tray is built.
TEST(SetupHookTest, RunsItsStepsInOrder) {
  Recorder recorder;
  auto t = start(recorder, {.settings = {{"onboarded", ""}}, .args = {"vantorelie://summon"}});
  ASSERT_TRUE(t->setup_status().has_value());
  EXPECT_THAT(recorder.calls, ElementsAre("watcher", "hotkey-thread:ctrl_alt_space:2", "tray",
                                          "link:vantorelie://summon"));
  EXPECT_EQ(t->read("autostart_chosen"), "1");
  EXPECT_THAT(t->harness().registered_shortcuts(),
              ::testing::UnorderedElementsAre(shell::Shortcut{shell::mods::kCtrl | shell::mods::kAlt, 62}, assistant::kCycleScenario,
                          assistant::kToggleInline, assistant::kExcludeApp));
  EXPECT_EQ(t->state().default_tone.get(), "confident");
  EXPECT_EQ(t->state().scenario_items.get().size(), 5u);
  EXPECT_TRUE(t->harness().tray_spec("main").has_value());
}

// The text is 200,020 bytes long, above the 16,384 the hook accepts for tone labels, so it counts
// as not set and set-up continues without applying labels.
TEST(SetupHookTest, ToneLabelsNestedFarTooDeepAreIgnoredNotFatal) {
  Recorder recorder;
  const std::string deep = R"({"work":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"calm":"x"})";
  auto t = start(recorder, {.settings = {{"onboarded", "1"}, {"tone_labels.json", deep}}});
  ASSERT_TRUE(t->setup_status().has_value());
  EXPECT_EQ(t->state().scenario_items.get().size(), 5u);
}

// Most settings are compared exactly: "Dock" is not "dock", so the window stays off the taskbar;
// "1\n" is not "1", so diagnostics stay off; "0\n" is not "0", so inline stays on. The tone is the
// exception, with " work\n" giving "work".
TEST(SetupHookTest, TurnsSettingsIntoLiveState) {
  Recorder recorder;
  auto t = start(recorder, {.settings = {{"placement", "Dock"},
                                         {"selection_hints", "1"},
                                         {"selection_hint_diagnostics", "1\n"},
                                         {"inline_enabled", "0\n"},
                                         {"hotkey", "ctrl_alt_j"},
                                         {"tone", " work\n"},
                                         {"onboarded", "1"}}});
  EXPECT_TRUE(t->harness().window_state("setup")->skip_taskbar);
  EXPECT_TRUE(t->state().selection_hints_enabled.load());
  EXPECT_FALSE(t->state().selection_hint_diagnostics_on.load());
  EXPECT_TRUE(t->inline_state().enabled.load());
  EXPECT_EQ(t->state().hotkey_id.get(), "ctrl_alt_j");
  EXPECT_EQ(t->state().default_tone.get(), "work");

  Recorder second;
  auto u = start(second, {.settings = {{"placement", "dock"}, {"inline_enabled", "0"}, {"hotkey", "custom:ctrl+alt+KeyT|T"}}});
  EXPECT_FALSE(u->harness().window_state("setup")->skip_taskbar);
  EXPECT_FALSE(u->inline_state().enabled.load());
  EXPECT_EQ(u->state().hotkey_id.get(), "ctrl_alt_space");  // a fixed shortcut is never the summon hotkey
}

// Whether the settings window opens, and where: onboarded x hotkey registered x launch mode.
TEST(SetupHookTest, OpensTheSettingsWindowByTheDecisionTable) {
  struct Case {
    bool onboarded;
    bool hotkey_taken;
    std::vector<std::string> args;
    RestartMarkers markers;
    std::string expected;  // "show_setup:<page>" or "" for none
  };
  // The rows follow the hook's order of questions. Not onboarded opens "profile" in whatever mode.
  // Otherwise a hotkey that failed to register opens "hotkeys", except on autostart. Otherwise
  // only a normal launch opens "profile". The relaunch marker makes a launch normal even beside
  // --autostart or update_restart, while update_restart alone opens nothing.
  const Case cases[] = {
      {false, false, {"--autostart"}, {}, "show_setup:profile"},
      {false, true, {}, {}, "show_setup:profile"},
      {true, true, {}, {}, "show_setup:hotkeys"},
      {true, true, {"vantorelie://summon"}, {}, "show_setup:hotkeys"},
      {true, true, {"--autostart"}, {}, ""},
      {true, false, {}, {}, "show_setup:profile"},
      {true, false, {"--autostart"}, {.relaunch = true}, "show_setup:profile"},
      {true, false, {"--autostart"}, {}, ""},
      {true, false, {}, {.update_restart = true}, ""},
      {true, false, {}, {.relaunch = true, .update_restart = true}, "show_setup:profile"},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    std::map<std::string, std::string> settings;
    if (c.onboarded) settings["onboarded"] = "";
    if (c.hotkey_taken) settings["hotkey"] = "custom:ctrl+alt+KeyQ|Q";
    auto t = start(recorder, {.settings = settings, .args = c.args, .markers = c.markers, .summon_taken = c.hotkey_taken});
    if (c.hotkey_taken) {
      // A failed registration does not change the choice: the hotkey stays in the state, with the
      // conflict beside it for the page to show.
      EXPECT_EQ(t->state().hotkey_conflict.get(),
                (assistant::HotkeyCheck{"custom:ctrl+alt+KeyQ|Q", "Q", false, "другим приложением", std::nullopt}));
      EXPECT_THAT(t->lines(), ::testing::Contains(::testing::StartsWith("не удалось зарегистрировать Q: ")));
      EXPECT_EQ(t->state().hotkey_id.get(), "custom:ctrl+alt+KeyQ|Q");
    }
    std::vector<std::string> shown;
    bool hotkey_thread = false;
    for (const auto& call : recorder.calls) {
      if (call.starts_with("show_setup:")) shown.push_back(call);
      hotkey_thread = hotkey_thread || call.starts_with("hotkey-thread:");
    }
    EXPECT_EQ(shown, c.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.expected})
        << c.onboarded << c.hotkey_taken << ::testing::PrintToString(c.args) << c.markers.relaunch
        << c.markers.update_restart;
    // The hotkey worker is started only for a shortcut that was registered.
    EXPECT_EQ(hotkey_thread, !c.hotkey_taken);
  }
}

// The hook returns at the failed tray, so the steps behind it do not happen: no window, no
// "autostart_chosen" and no handling of the start link. The two workers have been started by then.
TEST(SetupHookTest, ATrayThatCannotBeBuiltEndsTheSetUp) {
  Recorder recorder;
  recorder.tray_fails = true;
  auto t = start(recorder, {.settings = {{"onboarded", ""}}, .args = {"vantorelie://summon"}});
  EXPECT_EQ(t->setup_status().error(), "no notification area");
  EXPECT_THAT(recorder.calls, ElementsAre("watcher", "hotkey-thread:ctrl_alt_space:2", "tray"));
  EXPECT_FALSE(t->read("autostart_chosen").has_value());
}

TEST(SetupHookTest, DeepLinkEventsNeedAListOfUrls) {
  Recorder recorder;
  auto t = start(recorder, {.settings = {{"onboarded", ""}}, .args = {"--autostart"}});
  // Drops the calls made during set-up, so that only those caused by the events below are counted.
  recorder.calls.clear();
  // One bad element rejects the whole list, including the valid link before it. The next payload
  // is a bare string, not an array, and is ignored too.
  t->app().emit("deep-link://new-url", shell::Json::array({"vantorelie://summon", "not a url"}));
  t->app().emit("deep-link://new-url", "vantorelie://summon");
  EXPECT_TRUE(recorder.calls.empty());
  t->app().emit("deep-link://new-url", shell::Json::array({"vantorelie://summon", "vantorelie://auth?token=1"}));
  EXPECT_THAT(recorder.calls, ElementsAre("link:vantorelie://summon", "link:vantorelie://auth?token=1"));
}

}  // namespace
}  // namespace app
