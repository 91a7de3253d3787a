// The inline commands' list of applications without suggestions, through the dispatcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/test_app.h"

namespace app {
namespace {

using shell::Json;
using testing::TestApp;

// Whole objects are compared, so a renamed, missing or extra key in an answer fails the test as
// well.
Json app_entry(const char* bundle, const char* name) { return Json{{"bundle", bundle}, {"name", name}}; }

// The steps build on one list, so their order matters: two defaults, then Telegram and slack make
// four, and removing Codex leaves three.
TEST(ExcludedAppsTest, DefaultsAreAddedOnceAndTheListFollowsItsRules) {
  TestApp t;
  const Json defaults = Json::array({app_entry("Codex", "Codex"), app_entry("ChatGPT", "ChatGPT / Codex")});
  // Reading the list in an empty folder is what plants the defaults; the marker is written along
  // with them, so a later read does not plant them again.
  EXPECT_EQ(*t.call("setup", "inline_excluded_apps"), defaults);
  EXPECT_EQ(t.read("inline-defaults-windows-v1"), "1");

  // The bundle alone decides what a duplicate is: Codex is already listed, so the call succeeds,
  // the list keeps its length and the new name "again" is ignored.
  EXPECT_EQ(t.call("setup", "exclude_inline_app", {{"bundle", "Codex"}, {"name", "again"}}).value(), defaults);
  // A name of nothing but spaces is replaced by the bundle, so the entry still has something to
  // show.
  auto added = *t.call("setup", "exclude_inline_app", {{"bundle", "Telegram"}, {"name", "  "}});
  EXPECT_EQ(added.back(), app_entry("Telegram", "Telegram"));
  // An overlong name is cut rather than refused: 100 letters go in and the first 80 are kept.
  auto long_name = *t.call("setup", "exclude_inline_app", {{"bundle", "slack"}, {"name", std::string(100, 'n')}});
  EXPECT_EQ(long_name.back()["name"], std::string(80, 'n'));

  // The bundle is treated more strictly than the name: 201 characters are refused outright, since
  // a shortened bundle would name another application.
  EXPECT_EQ(t.call("setup", "exclude_inline_app", {{"bundle", std::string(201, 'b')}, {"name", "x"}}).error(),
            "Слишком длинное название");
  EXPECT_EQ(t.call("setup", "exclude_inline_app", {{"bundle", " "}, {"name", "x"}}).error(),
            "Это приложение нельзя исключить");
  // The program's own identifier gets the same refusal as a blank bundle.
  EXPECT_EQ(t.call("setup", "exclude_inline_app", {{"bundle", t.app().context().identifier}, {"name", "x"}}).error(),
            "Это приложение нельзя исключить");

  // The count also proves that the three refused calls above added nothing: 4 - 1 = 3.
  auto remaining = *t.call("setup", "include_inline_app", {{"bundle", "Codex"}});
  EXPECT_EQ(remaining.size(), 3u);
  // The answer, the stored document and the event to the pages must carry the same list.
  EXPECT_EQ(Json::parse(*t.read("inline-excluded-apps.json")), remaining);
  EXPECT_EQ(t.harness().payloads("setup", "inline-excluded-changed").back(), remaining);
}

TEST(ExcludedAppsTest, ABrokenFileIsSetAsideUntilTheNextSave) {
  TestApp t;
  // With the marker present the defaults are not due, which is why the list after the save holds
  // only the one new entry.
  t.write("inline-defaults-windows-v1", "1");
  t.write("inline-excluded-apps.json", "{broken");
  // Damage is reported as an error instead of an empty list, so the user learns that the
  // exclusions no longer apply.
  EXPECT_EQ(t.call("setup", "inline_excluded_apps").error(),
            "Список приложений без подсказок был повреждён, и подсказки снова работают везде. Исключите нужные "
            "приложения заново через меню •••");
  EXPECT_TRUE(std::filesystem::exists(t.dir() / "inline-excluded-apps.json.broken"));
  // A successful save ends the error state, and the next read answers normally.
  ASSERT_TRUE(t.call("setup", "exclude_inline_app", {{"bundle", "mail"}, {"name", "Почта"}}).has_value());
  EXPECT_EQ(*t.call("setup", "inline_excluded_apps"), Json::array({app_entry("mail", "Почта")}));
}

// Only a missing document starts afresh. One that cannot be read or does not parse is moved
// aside whole, and without the marker the first-run defaults wait for the next start.
TEST(ExcludedAppsTest, AnUnreadableOrBrokenListIsKeptAsideNeverOverwritten) {
  namespace fs = std::filesystem;
  const std::string reset_text =
      "Список приложений без подсказок был повреждён, и подсказки снова работают везде. Исключите нужные "
      "приложения заново через меню •••";
  // Three ways for the document to be present yet unusable: text that does not parse, a folder
  // where a file belongs, and a link whose target is never created.
  enum Plant { kBroken, kFolder, kLink };
  for (Plant plant : {kBroken, kFolder, kLink}) {
    for (bool marker : {false, true}) {
      TestApp t;
      // The link case needs this, because create_symlink does not create missing parent folders.
      fs::create_directories(t.dir());
      const fs::path doc = t.dir() / "inline-excluded-apps.json";
      const fs::path aside = t.dir() / "inline-excluded-apps.json.broken";
      if (marker) t.write("inline-defaults-windows-v1", "1");
      if (plant == kBroken) t.write("inline-excluded-apps.json", "{");
      if (plant == kFolder) fs::create_directories(doc / "inside");
      if (plant == kLink) fs::create_symlink(t.dir() / "elsewhere.json", doc);
      const std::string where = std::to_string(plant) + (marker ? " with marker" : " without marker");

      EXPECT_EQ(t.call("setup", "inline_excluded_apps").error(), reset_text) << where;
      // The failed read must leave the marker as it was. Writing it here would count the defaults
      // as added although no list was stored.
      EXPECT_EQ(t.read("inline-defaults-windows-v1").has_value(), marker) << where;
      // symlink_status looks at the link itself; a plain exists() follows the dangling link and
      // would report it gone even if it had never been moved.
      EXPECT_FALSE(fs::exists(fs::symlink_status(doc))) << where;
      // What was there is kept whole under the broken-file name.
      const bool kept = plant == kBroken   ? t.read("inline-excluded-apps.json.broken") == "{"
                        : plant == kFolder ? fs::is_directory(aside / "inside")
                                           : fs::is_symlink(aside);
      EXPECT_TRUE(kept) << where;
      // By now the document is missing, yet this must not pass for a first run with defaults: the
      // reset is still reported.
      EXPECT_EQ(t.call("setup", "inline_excluded_apps").error(), reset_text) << where;  // until a save

      // Even without the marker the saved list holds only the new entry, so the defaults are not
      // mixed in during this run.
      EXPECT_EQ(*t.call("setup", "exclude_inline_app", {{"bundle", "mail"}, {"name", "Почта"}}),
                Json::array({app_entry("mail", "Почта")}))
          << where;
      EXPECT_EQ(*t.call("setup", "inline_excluded_apps"), Json::array({app_entry("mail", "Почта")})) << where;
      EXPECT_TRUE(fs::exists(fs::symlink_status(aside))) << where;  // the save leaves the copy alone
    }
  }
}

// When the damaged document cannot be moved away, keeping its bytes comes before saving: the
// command reports failure, but the change is held in memory and announced.
TEST(ExcludedAppsTest, AListThatCannotBeSetAsideIsNotWrittenOver) {
  TestApp t;
  namespace fs = std::filesystem;
  t.write("inline-defaults-windows-v1", "1");
  // This is valid JSON that breaks the entry rule, so the damage is found by shape and not by the
  // parser.
  t.write("inline-excluded-apps.json", "[[\"Telegram\"]]");  // an entry needs two strings
  // A file cannot be renamed onto a folder, and this one is not even empty.
  fs::create_directories(t.dir() / "inline-excluded-apps.json.broken" / "full");  // the move fails
  EXPECT_FALSE(t.call("setup", "inline_excluded_apps").has_value());
  EXPECT_EQ(t.call("setup", "exclude_inline_app", {{"bundle", "mail"}, {"name", "Почта"}}).error(),
            "Не удалось сохранить список: изменение действует до перезапуска Zarodezire");
  EXPECT_EQ(t.read("inline-excluded-apps.json"), "[[\"Telegram\"]]");
  // The change still stands for this run.
  EXPECT_EQ(t.harness().payloads("setup", "inline-excluded-changed").back(), Json::array({app_entry("mail", "Почта")}));
}

TEST(ExcludedAppsTest, EntriesMayBeStoredAsPairs) {
  TestApp t;
  t.write("inline-defaults-windows-v1", "1");
  // A pair is read as bundle, then name. In an object the order of keys does not matter and the
  // unknown key "x" is ignored. The answer turns both forms into objects.
  t.write("inline-excluded-apps.json", "[[\"Telegram\",\"Телеграм\"],{\"name\":\"Почта\",\"bundle\":\"mail\",\"x\":1}]");
  EXPECT_EQ(*t.call("setup", "inline_excluded_apps"),
            Json::array({app_entry("Telegram", "Телеграм"), app_entry("mail", "Почта")}));
}

TEST(InlineKeyHintTest, ReadsTrimmedZeroAsOff) {
  TestApp t;
  // With nothing stored the hint is on; only a stored zero turns it off.
  EXPECT_EQ(*t.call("setup", "get_inline_key_hint"), true);
  t.write("inline_key_hint", " 0\n");
  EXPECT_EQ(*t.call("setup", "get_inline_key_hint"), false);
  // Turning it on replaces the padded text with a plain "1" and tells the main page once.
  ASSERT_TRUE(t.call("setup", "set_inline_key_hint", {{"enabled", true}}).has_value());
  EXPECT_EQ(t.read("inline_key_hint"), "1");
  EXPECT_EQ(t.harness().payloads("main", "inline-key-hint-changed"), std::vector<Json>{true});
}

}  // namespace
}  // namespace app
