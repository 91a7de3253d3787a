/*
 * Sends named commands through the dispatcher as the pages would and compares the answers, error
 * texts included, word for word. Most tests go through a test application that calls a command on
 * behalf of a window label and hands back its answer; a few build the request by hand or hold on
 * to the reply to count answers. Later tests look past the answer at stored values, window
 * visibility, error stream lines and messages sent to the inline runtime. Calls within one test
 * share an application, so their order often matters.
 */
#include "app/dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <set>

#include "app/command_table.h"
#include "app/test_app.h"

namespace app {
namespace {

using shell::Json;
using testing::TestApp;
using ::testing::UnorderedElementsAre;

// Reading the error of a successful result is undefined, so a success is turned into text instead.
// An unexpected success then fails the comparison and shows its value.
std::string error_of(const shell::Result<Json>& r) { return r ? "(success " + r->dump() + ")" : r.error(); }

TEST(CommandTableTest, HoldsTheSixtyFourNamesWithEightAsynchronous) {
  std::set<std::string_view> names;
  std::set<std::string_view> asynchronous;
  std::map<std::size_t, int> per_length;
  for (const Command& c : command_table()) {
    names.insert(c.name);
    if (c.mode != Mode::Sync) asynchronous.insert(c.name);
    ++per_length[c.name.size()];
    // Comparing addresses catches duplicates too: if two rows shared a name, the lookup could
    // return only one of them and the other row would fail.
    EXPECT_EQ(find_command(c.name), &c) << c.name;
  }
  EXPECT_EQ(names.size(), 64u);
  EXPECT_THAT(asynchronous, UnorderedElementsAre("check_hotkey", "use_selection_hint", "paste", "chat_sessions",
                                                 "pinned_notes", "chat_notes", "read_support_brain",
                                                 "prepare_support_brain_mcp"));
  // The map is ordered by length, so its first and last keys are the shortest and longest names: 3
  // as in "fit", 27 as in "open_accessibility_settings".
  EXPECT_EQ(per_length.begin()->first, 3u);
  EXPECT_EQ(per_length.rbegin()->first, 27u);
  EXPECT_EQ(per_length[13], 10);
  // Uses count because indexing would add the missing length to the map with a zero.
  for (std::size_t absent : {4u, 6u, 7u, 9u, 24u}) EXPECT_EQ(per_length.count(absent), 0u) << absent;
}

TEST(DispatchTest, NamesMatchExactlyOrAreNotFound) {
  TestApp t;
  // "Fit" has the length of a real name but the wrong case, and "fit " has a length no name has.
  // The empty string and "fi" are shorter than every name. The last two have 28 characters, one
  // more than the longest name, and the final one is that name with a letter added.
  for (std::string name : std::vector<std::string>{"Fit", "fit ", "", "fi", std::string(28, 'a'),
                                                   "open_accessibility_settingss"}) {
    EXPECT_EQ(error_of(t.call("main", name)), "Command " + name + " not found");
  }
  // The correct spelling works, so the name above was refused for its extra letter alone.
  EXPECT_TRUE(t.call("main", "open_accessibility_settings").has_value());
}

// Argument reading: every kind, absent and null, wrong kinds, first error only, extra keys.
TEST(DispatchTest, DecodesArgumentsByTheReadingRules) {
  struct Case {
    const char* command;
    Json args;
    std::string error;  // empty: accepted
  };
  // Both arguments are wrong in the "80" and "wide" case, yet only height is reported, because
  // reading stops at the first error.
  const std::string bad_height = "invalid args `height` for command `fit`: ";
  // Null is accepted for width, page and labels but refused for active and prompt. A menu item may
  // come as an object or as an array in field order: ["a", "Имя"] passes, while ["a"] fails with
  // length 1 where 2 are expected. Arguments sent as an array have no keys, so [true] counts as a
  // missing prompt. In the last case the arguments are fine and the text is the handler's own
  // refusal.
  const Case cases[] = {
      {"accessibility", {{"prompt", false}}, ""},
      {"accessibility", Json::object(), "invalid args `prompt` for command `accessibility`: command accessibility "
                                        "missing required key prompt"},
      {"accessibility", {{"prompt", nullptr}}, "invalid args `prompt` for command `accessibility`: invalid type: "
                                               "null, expected a boolean"},
      {"accessibility", {{"prompt", "true"}}, "invalid args `prompt` for command `accessibility`: invalid type: "
                                              "string \"true\", expected a boolean"},
      {"accessibility", Json::array({true}), "invalid args `prompt` for command `accessibility`: command "
                                             "accessibility missing required key prompt"},
      {"fit", {{"width", 400}}, bad_height + "command fit missing required key height"},
      {"fit", {{"height", "80"}, {"width", "wide"}}, bad_height + "invalid type: string \"80\", expected f64"},
      {"fit", {{"height", 120}, {"width", nullptr}, {"above", true}}, ""},
      {"fit", {{"height", 83.5}, {"width", 400.25}}, ""},
      {"fit", {{"height", 120}, {"above", 1}}, "invalid args `above` for command `fit`: invalid type: integer `1`, "
                                               "expected a boolean"},
      {"set_scenario_menu", {{"items", Json::array()}, {"active", ""}}, ""},
      {"set_scenario_menu", {{"items", Json::array()}, {"active", nullptr}},
       "invalid args `active` for command `set_scenario_menu`: invalid type: null, expected a string"},
      {"set_scenario_menu", {{"items", Json::array({{{"id", "a"}}})}, {"active", "a"}},
       "invalid args `items` for command `set_scenario_menu`: missing field `name`"},
      {"set_scenario_menu", {{"items", Json::array({Json::array({"a", "Имя"})})}, {"active", "a"}}, ""},
      {"set_scenario_menu", {{"items", Json::array({Json::array({"a"})})}, {"active", "a"}},
       "invalid args `items` for command `set_scenario_menu`: invalid length 1, expected struct ScenarioMenuItem "
       "with 2 elements"},
      {"set_scenario_menu", {{"items", Json::array({Json::array({"a", 5})})}, {"active", "a"}},
       "invalid args `items` for command `set_scenario_menu`: invalid type: integer `5`, expected a string"},
      {"set_tone_labels", {{"labels", {{"calm", 5}}}}, ""},
      {"set_tone_labels", {{"labels", nullptr}}, ""},
      {"set_tone_labels", Json::object(),
       "invalid args `labels` for command `set_tone_labels`: command set_tone_labels missing required key labels"},
      {"set_cloud_ocr", {{"on", "true"}},
       "invalid args `on` for command `set_cloud_ocr`: invalid type: string \"true\", expected a boolean"},
      {"acknowledge_update_metrics", {{"ids", Json::array({1.5})}},
       "invalid args `ids` for command `acknowledge_update_metrics`: invalid type: floating point `1.5`, expected "
       "a string"},
      {"show_setup", {{"page", nullptr}}, ""},
      {"show_setup", {{"page", Json::array()}},
       "invalid args `page` for command `show_setup`: invalid type: sequence, expected a string"},
      {"set_inline_enabled", {{"enabled", Json::object()}},
       "invalid args `enabled` for command `set_inline_enabled`: invalid type: map, expected a boolean"},
      {"permissions", {{"unexpected", 1}}, ""},
      {"restart_update", {{"manual", true}}, "Обновление ещё не готово к перезапуску."},
  };
  // One application serves the whole table, so whatever an accepted call changes is still there
  // for the cases after it.
  TestApp t;
  t.state().popup_anchor.set({100, 100, 200, 30});
  for (const Case& c : cases) {
    auto answer = t.call("main", c.command, c.args);
    if (c.error.empty()) {
      // An empty error text asks for more than readable arguments: the handler itself must succeed
      // too.
      EXPECT_TRUE(answer.has_value()) << c.command << " " << c.args.dump() << ": " << error_of(answer);
    } else {
      EXPECT_EQ(error_of(answer), c.error) << c.command << " " << c.args.dump();
    }
  }
}

TEST(DispatchTest, AnswersCarryTheHandlersValues) {
  TestApp t;
  EXPECT_EQ(*t.call("setup", "permissions"), (Json{{"accessibility", true}, {"screen", true}}));
  EXPECT_EQ(*t.call("setup", "installed_inline_apps", {{"bundles", Json::array()}}), Json::array());
  // Each option is a pair of id and label, listed in a fixed order. The current hotkey is the
  // first of them, with its id and label repeated at the top level.
  EXPECT_EQ(*t.call("setup", "get_hotkey"),
            (Json{{"id", "ctrl_alt_space"},
                  {"label", "Ctrl+Alt+Space"},
                  {"options", Json::array({Json::array({"ctrl_alt_space", "Ctrl+Alt+Space"}),
                                           Json::array({"alt_period", "Alt+."}),
                                           Json::array({"ctrl_shift_space", "Ctrl+Shift+Space"}),
                                           Json::array({"ctrl_alt_j", "Ctrl+Alt+J"}),
                                           Json::array({"ctrl_alt_k", "Ctrl+Alt+K"})})}}));
  EXPECT_EQ(*t.call("setup", "update_status"),
            (Json{{"updates_enabled", true}, {"phase", "idle"}, {"current_version", "0.3.65"},
                  {"pending_version", nullptr}, {"target_version", nullptr}, {"last_checked", nullptr},
                  {"downloaded", 0}, {"total", nullptr}, {"error_code", nullptr}, {"error_message", nullptr}}));
  EXPECT_EQ(*t.call("updates", "update_metrics"), Json::array());
  // A null answer is still a success that carries a value, unlike an error.
  EXPECT_EQ(*t.call("setup", "hotkey_conflict"), Json(nullptr));
  EXPECT_EQ(*t.call("setup", "system_hotkey_conflicts"), Json::array());
}

TEST(DispatchTest, OptionalFlagDefaultsApply) {
  TestApp t;
  t.harness().focus("setup");
  // A null "close" counts as absent, and the default closes the window.
  ASSERT_TRUE(t.call("setup", "finish_onboarding", {{"close", nullptr}}).has_value());
  EXPECT_FALSE(t.visible("setup"));
  EXPECT_EQ(t.read("onboarded"), "1");
  // The call before hid the window, so it has to be shown again before "close": false can prove
  // that it stays.
  t.harness().focus("setup");
  ASSERT_TRUE(t.call("setup", "finish_onboarding", {{"close", false}}).has_value());
  EXPECT_TRUE(t.visible("setup"));

  // "auto" absent means an automatic paste: it goes for the summon's target (none here) and
  // shows "main" again with the reason.
  t.harness().focus("main");
  auto pasted = t.call("main", "paste", {{"text", "привет"}, {"expectedSelection", nullptr}, {"expectedDraft", nullptr}});
  EXPECT_EQ(pasted.error(), "Исходное окно закрыто. Выберите поле и вызовите Vuvodidizo снова");
  EXPECT_TRUE(t.visible("main"));
  // The flow answers first and frees its flags right after.
  for (int i = 0; i < 2000 && t.state().paste_busy.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // With "auto" false no target window is needed: the call that failed above for want of one now
  // succeeds with "copied_manual".
  EXPECT_EQ(*t.call("main", "paste", {{"text", "вручную"}, {"auto", false}}), "copied_manual");
  // Read without waiting, unlike after the automatic paste: both flags must be free by the time
  // the manual one has answered.
  EXPECT_FALSE(t.state().paste_busy.load());
  EXPECT_FALSE(t.state().summon_busy.load());
}

TEST(DispatchTest, RawBytesFailEveryKeyAndMissingHandlesAreReported) {
  TestApp t;
  // Builds the request by hand to control the raw bytes and the window label. The callback writes
  // to a local variable, and send returns as soon as the dispatcher does, so use it only for
  // synchronous commands: a later answer would write to a variable that no longer exists.
  auto send = [&](std::string name, std::string label, std::optional<std::string> bytes) {
    std::optional<shell::Result<Json>> answer;
    shell::CommandRequest request{std::move(name), std::nullopt, std::move(bytes), std::move(label),
                                  [&](shell::Result<Json> r) { answer = std::move(r); }};
    dispatch_command(t.app(), std::move(request));
    return answer;
  };
  EXPECT_EQ(error_of(*send("accessibility", "main", "\x01\x02")),
            "invalid args `prompt` for command `accessibility`: command accessibility expected a value for key "
            "prompt but the IPC call used a bytes payload");
  // This command reads no keys, so the bytes payload does not get in its way.
  EXPECT_TRUE(send("permissions", "main", "\x01")->has_value());
  // The label belongs to no window, so the call fails when the handler's window is looked up.
  EXPECT_EQ(error_of(*send("take_summon", "no-such-window", std::nullopt)),
            "the current web view is not held by a window");

  // Without managed state, a command that takes it answers with an error naming the parameter and
  // the command.
  TestApp stateless({.app_state = false});
  EXPECT_EQ(error_of(stateless.call("setup", "get_hotkey")),
            "state not managed for parameter `state` of command `get_hotkey`");
}

TEST(DispatchTest, AsynchronousArgumentErrorsArriveFromTheTask) {
  TestApp t;
  // invoke hands back the reply without waiting, so the test can both wait for the answer and
  // count how often it came.
  auto reply = t.harness().invoke("main", "pinned_notes", {{"id", 1}, {"query", nullptr}});
  EXPECT_EQ(error_of(t.harness().wait(reply)),
            "invalid args `id` for command `pinned_notes`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(reply.count(), 1);
  // The ordinary call waits for an asynchronous command's answer as well, so the error can be
  // checked directly.
  EXPECT_EQ(error_of(t.call("main", "chat_notes")),
            "invalid args `query` for command `chat_notes`: command chat_notes missing required key query");
}

// A handler that throws still answers the page, once, with the failure, and says so on the error
// stream. Here the hotkey check finds no application state to read.
TEST(DispatchTest, AThrowingAsynchronousHandlerStillAnswers) {
  TestApp t({.app_state = false});
  auto reply = t.harness().invoke("main", "paste", {{"text", "x"}});
  auto answer = t.harness().wait(reply);
  ASSERT_FALSE(answer.has_value());
  // The prefix is added when the exception is turned into a failure text; the rest comes from the
  // exception itself.
  EXPECT_THAT(answer.error(), ::testing::StartsWith("task failed: state not managed"));
  EXPECT_EQ(reply.count(), 1);
  // The task writes this line before it answers, so it is already there once the wait is over.
  // Line and answer carry the same failure text.
  EXPECT_THAT(t.lines(), ::testing::Contains("command paste: " + answer.error()));
}

// The six commands that look at the calling window.
TEST(DispatchTest, CallerChecksRefuseOtherWindows) {
  TestApp t;
  // The surface check further down needs a caller with this label.
  ASSERT_TRUE(t.app().create_window({.label = "inline-ghost"}).has_value());
  assistant::CaptureRecord capture{.context = "c", .tone = "calm", .mode = "field"};
  t.state().pending_summon.set(capture);
  t.state().auth_token.set("token-1");

  // The wrong window gets null and not an error, and must not use up the capture: "main" still
  // receives it next. Taking it clears it, so the third call finds nothing.
  EXPECT_EQ(*t.call("setup", "take_summon"), Json(nullptr));
  EXPECT_EQ((*t.call("main", "take_summon"))["tone"], "calm");
  EXPECT_EQ(*t.call("main", "take_summon"), Json(nullptr));

  // The same rule with the windows swapped: the token goes to "setup", once, and the attempt from
  // "main" leaves it in place.
  EXPECT_EQ(*t.call("main", "take_auth_token"), Json(nullptr));
  EXPECT_EQ(*t.call("setup", "take_auth_token"), "token-1");
  EXPECT_EQ(*t.call("setup", "take_auth_token"), Json(nullptr));

  EXPECT_EQ(error_of(t.call("main", "set_autostart", {{"enabled", true}})),
            "Настройка доступна только в окне настроек");
  // Still disabled, so the refused call changed nothing.
  EXPECT_EQ(*t.call("setup", "autostart_status"), "disabled");
  EXPECT_EQ(*t.call("setup", "set_autostart", {{"enabled", true}}), "enabled");
  EXPECT_EQ(*t.call("setup", "get_autostart"), (Json{{"supported", true}, {"enabled", true}}));
  // The user's choice is stored as well, apart from the autostart state itself.
  EXPECT_EQ(t.read("autostart_chosen"), "1");
  EXPECT_EQ(*t.call("setup", "set_autostart", {{"enabled", false}}), "disabled");
  EXPECT_EQ(error_of(t.call("setup", "inline_ready")), "Only the generation window can start autocomplete");
  // Checked between the two callers to show that the refusal came before anything was started.
  EXPECT_FALSE(t.inline_state().started.load());
  EXPECT_TRUE(t.call("main", "inline_ready").has_value());
  EXPECT_TRUE(t.inline_state().started.load());
  // Announcing readiness a second time is accepted, not treated as an error.
  EXPECT_TRUE(t.call("main", "inline_ready").has_value());

  // What the commands send, seen in place of the runtime.
  inline_::testing::stop_runtime();
  inline_::testing::ScopedRuntimeChannel channel;
  // "main" may start autocomplete but is not one of its surfaces, so here it is the one refused.
  EXPECT_EQ(error_of(t.call("main", "inline_surface_ready")), "Invalid inline surface");
  EXPECT_TRUE(t.call("inline-ghost", "inline_surface_ready").has_value());
  EXPECT_EQ(channel.next_control(), (Json{{"op", "surface-ready"}, {"label", "inline-ghost"}}));

  const std::string invalid = "Invalid inline response";
  // The first refusal is for the window, the next three for length: an id of 65 characters, a text
  // of 4097 and a code of 17. All share one message, so the answer does not tell which check
  // failed.
  EXPECT_EQ(error_of(t.call("setup", "inline_reply", {{"id", "1"}})), invalid);
  EXPECT_EQ(error_of(t.call("main", "inline_reply", {{"id", std::string(65, 'i')}})), invalid);
  EXPECT_EQ(error_of(t.call("main", "inline_reply", {{"id", "1"}, {"text", std::string(4097, 't')}})), invalid);
  EXPECT_EQ(error_of(t.call("main", "inline_reply", {{"id", "1"}, {"code", std::string(17, 'c')}})), invalid);
  // Refused replies must not reach the runtime. The earlier surface message was already taken out,
  // so the channel has to be empty.
  EXPECT_EQ(channel->size(), 0u);
  // An id of 64 characters is accepted, one fewer than the refused id, which fixes the limit
  // exactly.
  ASSERT_TRUE(t.call("main", "inline_reply", {{"id", std::string(64, 'i')}, {"code", "E1"}}).has_value());
  // Text and error were not given and are sent as null rather than left out. The code goes out
  // under two keys, "code" and "errorCode", and both must hold the same value.
  EXPECT_EQ(channel.next_control(), (Json{{"op", "reply"},
                                       {"id", std::string(64, 'i')},
                                       {"text", nullptr},
                                       {"error", nullptr},
                                       {"code", "E1"},
                                       {"errorCode", "E1"}}));
}

}  // namespace
}  // namespace app
