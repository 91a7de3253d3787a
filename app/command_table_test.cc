// The command table against the pages' list of commands, and the rows' behaviour through the
// dispatcher: the keys read, the windows accepted, and the handlers no page test reaches.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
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

std::string error_of(const shell::Result<Json>& r) { return r ? "(success " + r->dump() + ")" : r.error(); }

// An argument's type as app/pages_command_list.mjs names the kinds of the pages' arguments.
std::string kind_name(ArgumentType type) {
  static const std::map<ArgumentKind, std::string> names = {
      {ArgumentKind::Text, "text"},
      {ArgumentKind::Flag, "flag"},
      {ArgumentKind::Number, "number"},
      {ArgumentKind::TextList, "text list"},
      {ArgumentKind::MenuItems, "menu items"},
      {ArgumentKind::Any, "any"},
  };
  return names.at(type.kind) + (type.optional ? "?" : "");
}

// {"<command>": {"<argument>": "<kind>"}} of web/src/commands.ts, as the TypeScript compiler reads it.
Json pages_command_list() {
  const char* source = std::getenv("VUVO_SOURCE_DIR");
  if (source == nullptr) return Json("VUVO_SOURCE_DIR is not set");
  const std::string root = source;
  const std::string command = "node '" + root + "/app/pages_command_list.mjs' '" + root + "/web'";
  std::unique_ptr<FILE, int (*)(FILE*)> out(popen(command.c_str(), "r"), pclose);
  if (!out) return Json("cannot run " + command);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out.get())) > 0;) text.append(buffer, n);
  return Json::parse(text, nullptr, false);
}

// A command, argument or kind on one side only is a page call that fails at run time, so each
// difference is named.
TEST(CommandTableTest, ThePagesListAgreesWithTheTableNameByNameAndKindByKind) {
  const Json pages = pages_command_list();
  ASSERT_TRUE(pages.is_object() && pages.size() > 0) << pages.dump();
  std::vector<std::string> differences;
  for (const Command& c : command_table()) {
    const std::string name(c.name);
    if (!pages.contains(name)) {
      differences.push_back(name + ": only in the native table");
      continue;
    }
    std::map<std::string, std::string> native, page;
    for (std::size_t i = 0; i < c.keys.size() && !c.keys[i].empty(); ++i) {
      native[std::string(c.keys[i])] = kind_name(c.types[i]);
    }
    for (const auto& [key, kind] : pages[name].items()) page[key] = kind.get<std::string>();
    for (const auto& [key, kind] : native) {
      const std::string paged = page.contains(key) ? page[key] : "absent";
      if (paged != kind) differences.push_back(name + "." + key + ": " + kind + " natively, " + paged + " on pages");
    }
    for (const auto& [key, kind] : page) {
      if (!native.contains(key)) differences.push_back(name + "." + key + ": only on the pages, " + kind);
    }
  }
  for (const auto& [name, arguments] : pages.items()) {
    if (find_command(name) == nullptr) differences.push_back(name + ": only on the pages");
  }
  EXPECT_EQ(differences, std::vector<std::string>{});
}

// Through the dispatcher: the first declared key is the one read first (a value of the wrong kind
// for every argument kind that has one is refused under that key's name; an argument taken as
// sent is refused only when absent), and a window-bound command refuses a window it does not accept.
TEST(CommandTableTest, TheDispatcherReadsTheKeysAndChecksTheWindowsOfEachRow) {
  TestApp t;
  for (const Command& c : command_table()) {
    const std::string name(c.name);
    if (c.keys[0].empty()) continue;
    const std::string first(c.keys[0]);
    if (c.types[0].kind == ArgumentKind::Any) {
      EXPECT_EQ(error_of(t.call("main", name)), "invalid args `" + first + "` for command `" + name + "`: command " +
                                                    name + " missing required key " + first);
      continue;
    }
    Json wrong = Json::object();
    for (std::string_view key : c.keys) {
      if (!key.empty()) wrong[std::string(key)] = Json::array({1});
    }
    EXPECT_TRUE(
        error_of(t.call("main", name, wrong)).starts_with("invalid args `" + first + "` for command `" + name + "`: "))
        << name;
  }
  struct WindowBound {
    std::string name;
    Json valid;
    std::string refusal;  // from the updates window
  };
  const WindowBound bound[] = {
      {"take_summon", Json::object(), "null"},
      {"take_auth_token", Json::object(), "null"},
      {"inline_ready", Json::object(), "Only the generation window can start autocomplete"},
      {"inline_reply", {{"id", "r1"}}, "Invalid inline response"},
      {"inline_surface_ready", Json::object(), "Invalid inline surface"},
      {"set_autostart", {{"enabled", true}}, "Настройка доступна только в окне настроек"},
  };
  for (const auto& row : bound) {
    auto answer = t.call("updates", row.name, row.valid);
    EXPECT_EQ(answer ? answer->dump() : answer.error(), row.refusal) << row.name;
  }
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
