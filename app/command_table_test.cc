// The page protocol pinned row by row: every command's name, mode, argument keys and the windows
// it accepts, checked against the table the dispatcher reads and through the dispatcher itself.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.h"
#include "app/test_app.h"
#include "assistant/summon.h"
#include "assistant/tray.h"
#include "inline/control.h"

namespace app {
namespace {

using shell::Json;
using testing::TestApp;

struct Row {
  std::string name;
  Mode mode;
  std::vector<std::string> keys;
  // Windows the command accepts; empty means every window.
  std::vector<std::string> only_from;
};

constexpr Mode S = Mode::Sync;
constexpr Mode A = Mode::Async;
constexpr Mode B = Mode::Blocking;

const std::vector<Row>& protocol() {
  static const std::vector<Row> rows = {
      {"permissions", S, {}, {}},
      {"accessibility", S, {"prompt"}, {}},
      {"request_accessibility", S, {}, {}},
      {"request_screen", S, {}, {}},
      {"open_accessibility_settings", S, {}, {}},
      {"open_login_items_settings", S, {}, {}},
      {"open_screen_settings", S, {}, {}},
      {"get_selection_hints", S, {}, {}},
      {"get_autostart", S, {}, {}},
      {"hide_notice", S, {}, {}},
      {"relaunch", S, {}, {}},
      {"chat_sessions", A, {}, {}},
      {"pinned_notes", A, {"id", "query"}, {}},
      {"chat_notes", A, {"query"}, {}},
      {"read_support_brain", A, {}, {}},
      {"prepare_support_brain_mcp", A, {}, {}},
      {"take_summon", S, {}, {"main"}},
      {"fit", S, {"height", "width", "above"}, {}},
      {"paste", B, {"text", "auto", "expectedSelection", "expectedDraft"}, {}},
      {"hide_popup", S, {}, {}},
      {"use_selection_hint", B, {}, {}},
      {"dismiss_selection_hint", S, {}, {}},
      {"set_selection_hints", S, {"enabled"}, {}},
      {"get_hotkey", S, {}, {}},
      {"set_hotkey", S, {"id"}, {}},
      {"check_hotkey", A, {"id"}, {}},
      {"hotkey_conflict", S, {}, {}},
      {"system_hotkey_conflicts", S, {}, {}},
      {"get_default_tone", S, {}, {}},
      {"set_default_tone", S, {"tone"}, {}},
      {"set_tone_labels", S, {"labels"}, {}},
      {"set_scenario_menu", S, {"items", "active"}, {}},
      {"get_placement", S, {}, {}},
      {"set_placement", S, {"placement"}, {}},
      {"set_cloud_ocr", S, {"on"}, {}},
      {"flash_tray_title", S, {"text"}, {}},
      {"take_auth_token", S, {}, {"setup"}},
      {"open_url", S, {"url"}, {}},
      {"inline_ready", S, {}, {"main"}},
      {"inline_reply", S, {"id", "text", "error", "code"}, {"main"}},
      {"inline_surface_ready", S, {}, {"inline-ghost", "inline-debug"}},
      {"invalidate_inline", S, {}, {}},
      {"retry_inline", S, {}, {}},
      {"set_inline_enabled", S, {"enabled"}, {}},
      {"inline_status", S, {}, {}},
      {"inline_user_status", S, {}, {}},
      {"toggle_inline_debug", S, {}, {}},
      {"get_inline_key_hint", S, {}, {}},
      {"set_inline_key_hint", S, {"enabled"}, {}},
      {"inline_excluded_apps", S, {}, {}},
      {"exclude_inline_app", S, {"bundle", "name"}, {}},
      {"include_inline_app", S, {"bundle"}, {}},
      {"installed_inline_apps", S, {"bundles"}, {}},
      {"show_setup", S, {"page"}, {}},
      {"finish_onboarding", S, {"close"}, {}},
      {"onboarding_finished", S, {}, {}},
      {"set_autostart", S, {"enabled"}, {"setup"}},
      {"autostart_status", S, {}, {}},
      {"update_status", S, {}, {}},
      {"check_updates", S, {}, {}},
      {"defer_update", S, {}, {}},
      {"restart_update", S, {}, {}},
      {"update_metrics", S, {}, {}},
      {"acknowledge_update_metrics", S, {"ids"}, {}},
  };
  return rows;
}

std::string error_of(const shell::Result<Json>& r) { return r ? "(success " + r->dump() + ")" : r.error(); }

TEST(CommandTableTest, EveryRowMatchesTheProtocol) {
  std::map<std::string, const Command*> table;
  for (const Command& c : command_table()) table[std::string(c.name)] = &c;
  ASSERT_EQ(protocol().size(), 64u);
  EXPECT_EQ(table.size(), 64u);
  for (const Row& row : protocol()) {
    const Command* c = find_command(row.name);
    ASSERT_NE(c, nullptr) << row.name;
    EXPECT_EQ(c->mode, row.mode) << row.name;
    std::vector<std::string> keys;
    for (std::string_view key : c->keys) {
      if (!key.empty()) keys.emplace_back(key);
    }
    EXPECT_EQ(keys, row.keys) << row.name;
  }
}

// Through the dispatcher: the first declared key is the one read first (a value of the wrong kind
// for every argument kind that has one is refused under that key's name), and a window-bound command refuses
// a window it does not accept.
TEST(CommandTableTest, TheDispatcherReadsTheKeysAndChecksTheWindowsOfEachRow) {
  TestApp t;
  const std::map<std::string, std::string> refusal = {
      {"take_summon", "null"},
      {"take_auth_token", "null"},
      {"inline_ready", "Only the generation window can start autocomplete"},
      {"inline_reply", "Invalid inline response"},
      {"inline_surface_ready", "Invalid inline surface"},
      {"set_autostart", "Настройка доступна только в окне настроек"},
  };
  for (const Row& row : protocol()) {
    // "labels" of set_tone_labels takes any JSON value as sent: only its absence is refused.
    if (row.name == "set_tone_labels") {
      EXPECT_EQ(error_of(t.call("main", row.name)),
                "invalid args `labels` for command `set_tone_labels`: command set_tone_labels missing required key labels");
    } else if (!row.keys.empty()) {
      Json wrong = Json::object();
      for (const auto& key : row.keys) wrong[key] = Json::array({1});
      EXPECT_TRUE(error_of(t.call("main", row.name, wrong))
                      .starts_with("invalid args `" + row.keys[0] + "` for command `" + row.name + "`: "))
          << row.name;
    }
    if (row.only_from.empty()) continue;
    ASSERT_TRUE(refusal.contains(row.name)) << row.name;
    Json valid = Json::object();
    if (row.name == "inline_reply") valid["id"] = "r1";
    if (row.name == "set_autostart") valid["enabled"] = true;
    auto answer = t.call("updates", row.name, valid);
    std::string got = answer ? answer->dump() : answer.error();
    EXPECT_EQ(got, refusal.at(row.name)) << row.name;
  }
  EXPECT_EQ(refusal.size(), 6u);
}

// The commands no page test reaches otherwise, once each through the dispatcher.
TEST(CommandTableTest, InlineAndTrayCommandsReachTheirHandlers) {
  TestApp t;
  ASSERT_TRUE(assistant::build_tray(t.app()).has_value());
  inline_::testing::ScopedRuntimeChannel channel;
  auto sent = [&] {
    std::vector<Json> ops;
    while (auto op = channel.next_control()) ops.push_back(*op);
    return ops;
  };

  EXPECT_EQ(*t.call("setup", "invalidate_inline"), Json(nullptr));
  EXPECT_EQ(*t.call("setup", "retry_inline"), Json(nullptr));
  EXPECT_EQ(*t.call("setup", "toggle_inline_debug"), Json(nullptr));
  EXPECT_EQ(*t.call("main", "set_cloud_ocr", {{"on", false}}), Json(nullptr));
  EXPECT_FALSE(assistant::cloud_recognition_on().load());
  EXPECT_EQ(*t.call("main", "set_cloud_ocr", {{"on", true}}), Json(nullptr));
  EXPECT_TRUE(assistant::cloud_recognition_on().load());
  EXPECT_EQ(sent(), (std::vector<Json>{{{"op", "invalidate"}},
                                       {{"op", "retry"}},
                                       {{"op", "debug"}},
                                       {{"op", "cloud"}, {"value", false}},
                                       {{"op", "cloud"}, {"value", true}}}));

  EXPECT_EQ(*t.call("setup", "inline_status"),
            (Json{{"enabled", true}, {"debug", false}, {"available", false}, {"started", false}}));
  EXPECT_EQ(*t.call("setup", "inline_user_status"), Json(nullptr));
  inline_::InlineNotice notice;
  notice.bundle = "Telegram";
  t.inline_state().notice.set(notice);
  EXPECT_EQ((*t.call("setup", "inline_user_status"))["bundle"], "Telegram");

  EXPECT_EQ(*t.call("setup", "onboarding_finished"), false);
  t.write("onboarded", "1");
  EXPECT_EQ(*t.call("setup", "onboarding_finished"), true);

  // The title shows the text until the shell's timer takes it away 2 s later.
  EXPECT_EQ(*t.call("main", "flash_tray_title", {{"text", "Не подсказываю в «Telegram»"}}), Json(nullptr));
  EXPECT_EQ(t.harness().tray_spec(assistant::kTrayId)->title, "Не подсказываю в «Telegram»");
  t.harness().advance_timers(std::chrono::seconds(2));
  EXPECT_EQ(t.harness().tray_spec(assistant::kTrayId)->title, "");
}

TEST(CommandTableTest, PopUpAndHintCommandsHideTheirWindows) {
  TestApp t;
  // Shown without focus: a blurred pop-up would hide itself 80 ms later on its own.
  for (const char* label : {"main", "selection-hint"}) ASSERT_TRUE(t.app().window(label)->show().has_value());
  ASSERT_TRUE(t.visible("main") && t.visible("selection-hint"));
  EXPECT_EQ(*t.call("main", "hide_popup"), Json(nullptr));
  EXPECT_FALSE(t.visible("main"));
  EXPECT_EQ(*t.call("selection-hint", "dismiss_selection_hint"), Json(nullptr));
  EXPECT_FALSE(t.visible("selection-hint"));
  EXPECT_TRUE(t.state().selection_hint_dismissed.load());
}

}  // namespace
}  // namespace app
