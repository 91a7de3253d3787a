// The inline commands' list of applications without suggestions, through the dispatcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/test_app.h"

namespace app {
namespace {

using shell::Json;
using testing::TestApp;

Json app_entry(const char* bundle, const char* name) { return Json{{"bundle", bundle}, {"name", name}}; }

TEST(ExcludedAppsTest, DefaultsAreAddedOnceAndTheListFollowsItsRules) {
  TestApp t;
  const Json defaults = Json::array({app_entry("Codex", "Codex"), app_entry("ChatGPT", "ChatGPT / Codex")});
  EXPECT_EQ(*t.call("setup", "inline_excluded_apps"), defaults);
  EXPECT_EQ(t.read("inline-defaults-windows-v1"), "1");

  EXPECT_EQ(t.call("setup", "exclude_inline_app", {{"bundle", "codex"}, {"name", "again"}}).value(), defaults);
  auto added = *t.call("setup", "exclude_inline_app", {{"bundle", "Telegram"}, {"name", "  "}});
  EXPECT_EQ(added.back(), app_entry("Telegram", "Telegram"));
  auto long_name = *t.call("setup", "exclude_inline_app", {{"bundle", "slack"}, {"name", std::string(100, 'n')}});
  EXPECT_EQ(long_name.back()["name"], std::string(80, 'n'));

  EXPECT_EQ(t.call("setup", "exclude_inline_app", {{"bundle", std::string(201, 'b')}, {"name", "x"}}).error(),
            "Слишком длинное название");
  EXPECT_EQ(t.call("setup", "exclude_inline_app", {{"bundle", " "}, {"name", "x"}}).error(),
            "Это приложение нельзя исключить");
  EXPECT_EQ(t.call("setup", "exclude_inline_app", {{"bundle", t.app().context().identifier}, {"name", "x"}}).error(),
            "Это приложение нельзя исключить");

  auto remaining = *t.call("setup", "include_inline_app", {{"bundle", "CODEX"}});
  EXPECT_EQ(remaining.size(), 3u);
  EXPECT_EQ(Json::parse(*t.read("inline-excluded-apps.json")), remaining);
  EXPECT_EQ(t.harness().payloads("setup", "inline-excluded-changed").back(), remaining);
}

TEST(ExcludedAppsTest, ABrokenFileIsSetAsideUntilTheNextSave) {
  TestApp t;
  t.write("inline-defaults-windows-v1", "1");
  t.write("inline-excluded-apps.json", "{broken");
  EXPECT_EQ(t.call("setup", "inline_excluded_apps").error(),
            "Список приложений без подсказок был повреждён, и подсказки снова работают везде. Исключите нужные "
            "приложения заново через меню •••");
  EXPECT_TRUE(std::filesystem::exists(t.dir() / "inline-excluded-apps.json.broken"));
  ASSERT_TRUE(t.call("setup", "exclude_inline_app", {{"bundle", "mail"}, {"name", "Почта"}}).has_value());
  EXPECT_EQ(*t.call("setup", "inline_excluded_apps"), Json::array({app_entry("mail", "Почта")}));
}

TEST(InlineKeyHintTest, ReadsTrimmedZeroAsOff) {
  TestApp t;
  EXPECT_EQ(*t.call("setup", "get_inline_key_hint"), true);
  t.write("inline_key_hint", " 0\n");
  EXPECT_EQ(*t.call("setup", "get_inline_key_hint"), false);
  ASSERT_TRUE(t.call("setup", "set_inline_key_hint", {{"enabled", true}}).has_value());
  EXPECT_EQ(t.read("inline_key_hint"), "1");
  EXPECT_EQ(t.harness().payloads("main", "inline-key-hint-changed"), std::vector<Json>{true});
}

}  // namespace
}  // namespace app
