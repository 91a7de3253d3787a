// The list of applications without suggestions: its document, its edits and their races.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "inline/commands.h"
#include "inline/test_fixture.h"

namespace inline_ {
namespace {

using shell::Json;
namespace fs = std::filesystem;

const std::string kSaveFailed = "Не удалось сохранить список: изменение действует до перезапуска Zarodezire";

class ExcludedTest : public testing::InlineAppTest {
 protected:
  // The folder is created first because an output stream does not create missing folders and would
  // fail without a word.
  void write(const std::string& name, const std::string& content) {
    fs::create_directories(dir_);
    std::ofstream(file(name)) << content;
  }
  std::string read(const std::string& name) {
    std::ifstream in(file(name));
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Reads through the snapshot, so the first call in a test may also load the document and apply
  // the defaults.
  std::vector<std::string> bundles() {
    std::vector<std::string> out;
    for (const auto& a : excluded_apps_snapshot(app_)) out.push_back(a.bundle);
    return out;
  }
};

// "Codex" is already listed under the user's own name, so the defaults add just "ChatGPT" behind
// it and leave that name as it is. The marker file then records that they were applied, which is
// why a default the user removes does not come back at the next load.
TEST_F(ExcludedTest, DefaultsKeepAnExistingEntryAndAreNotAppliedTwice) {
  write("inline-excluded-apps.json", R"([{"bundle":"Codex","name":"Мой редактор"}])");
  EXPECT_EQ(excluded_apps_snapshot(app_),
            (std::vector<ExcludedApp>{{"Codex", "Мой редактор"}, {"ChatGPT", "ChatGPT / Codex"}}));
  EXPECT_EQ(read("inline-defaults-windows-v1"), "1");

  ASSERT_TRUE(include_inline_app(app_, "ChatGPT"));
  // Emptying the cached list makes the next listing read the files again.
  state().excluded.set(std::nullopt);  // as at the next start
  EXPECT_EQ(bundles(), (std::vector<std::string>{"Codex"}));
}

// The marker is written beforehand so that the defaults stay out and the list starts empty.
// Excluding "Telegram" a second time succeeds but keeps the single entry, while "telegram" differs
// in one byte and gets its own.
TEST_F(ExcludedTest, BundlesAreComparedByteForByte) {
  write("inline-defaults-windows-v1", "1");
  ASSERT_TRUE(exclude_inline_app(app_, "Telegram", "Telegram"));
  ASSERT_TRUE(exclude_inline_app(app_, "Telegram", "Другое имя"));
  ASSERT_TRUE(exclude_inline_app(app_, "telegram", "telegram"));
  EXPECT_EQ(bundles(), (std::vector<std::string>{"Telegram", "telegram"}));
  EXPECT_TRUE(is_app_excluded(app_, "telegram"));
  EXPECT_FALSE(is_app_excluded(app_, "TELEGRAM"));
  ASSERT_TRUE(include_inline_app(app_, "TELEGRAM"));  // not listed: saved and answered unchanged
  EXPECT_EQ(bundles().size(), 2u);
}

TEST_F(ExcludedTest, WhatMayBeExcluded) {
  write("inline-defaults-windows-v1", "1");
  struct Case {
    std::string bundle;
    std::string name;
    std::optional<std::string> error;
  };
  const std::string cannot = "Это приложение нельзя исключить";
  // The limit of 200 bytes holds for bundle and name alike: 201 is refused, 200 passes. The
  // letters are ASCII, so one character is one byte here. A bundle of white space passes the
  // length check and gets the other message.
  for (const auto& c : {Case{std::string(201, 'b'), "x", "Слишком длинное название"},
                        Case{"b", std::string(201, 'n'), "Слишком длинное название"},
                        Case{"b", std::string(200, 'n'), std::nullopt},
                        Case{" \t", "x", cannot},
                        Case{testing::kOwnIdentifier, "Vuvodidizo", cannot},
                        Case{" ru.vantorelie.app", "x", std::nullopt}}) {
    auto answer = exclude_inline_app(app_, c.bundle, c.name);
    if (c.error) {
      EXPECT_EQ(answer.error(), *c.error) << c.bundle;
    } else {
      EXPECT_TRUE(answer) << c.bundle;
    }
  }
  // Longer bundles are refused where the length is not checked first.
  EXPECT_EQ(add_excluded_app(app_, std::string(256, 'b'), "x").error(), cannot);
  // The limit is inclusive, 255 bytes pass and 256 do not. This entry point does not apply the 200
  // bytes of the page command, otherwise this call would fail.
  EXPECT_TRUE(add_excluded_app(app_, std::string(255, 'b'), "x"));
  // The bundle with a leading space was accepted above as it stands, and must not make the
  // program's own identifier count as excluded.
  EXPECT_FALSE(is_app_excluded(app_, testing::kOwnIdentifier));
}

// One edit is followed to each place it has to reach: the answer, the ready flag, the runtime's
// channel, the pages' event and the saved document. The name arrives with spaces around it and is
// trimmed in all of them that carry it.
TEST_F(ExcludedTest, EachEditTellsTheRuntimeAndThePages) {
  write("inline-defaults-windows-v1", "1");
  testing::ScopedRuntimeChannel channel;
  suggestion_ready.store(true);
  auto answer = exclude_inline_app(app_, "Telegram", "  Телеграм  ");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (std::vector<ExcludedApp>{{"Telegram", "Телеграм"}}));
  EXPECT_FALSE(suggestion_ready.load());
  // The runtime gets the whole list of bundles, not the change, and no names; the pages get both
  // fields.
  EXPECT_EQ(channel.next_control(), (Json{{"op", "excluded"}, {"apps", {"Telegram"}}}));
  EXPECT_EQ(harness_->payloads("main", "inline-excluded-changed"),
            (std::vector<Json>{Json::array({{{"bundle", "Telegram"}, {"name", "Телеграм"}}})}));
  EXPECT_EQ(read("inline-excluded-apps.json"), R"([{"bundle":"Telegram","name":"Телеграм"}])");
}

TEST_F(ExcludedTest, AnEditThatCannotBeSavedStaysInEffectUntilExit) {
  write("inline-defaults-windows-v1", "1");
  // This edit is saved normally, so there is a document to remove and an entry that the failed
  // edit must keep.
  ASSERT_TRUE(exclude_inline_app(app_, "Telegram", "Telegram"));
  // The document's name is taken by a folder: the rename over it fails.
  fs::remove(file("inline-excluded-apps.json"));
  // The inner folder keeps the outer one from being empty, so it cannot simply be replaced.
  fs::create_directories(file("inline-excluded-apps.json") / "x");
  testing::ScopedRuntimeChannel channel;
  EXPECT_EQ(exclude_inline_app(app_, "Slack", "Slack").error(), kSaveFailed);
  EXPECT_TRUE(is_app_excluded(app_, "Slack"));
  // The error goes to the caller, yet the runtime is still told the full new list, with the
  // unsaved "Slack" in it.
  EXPECT_EQ(channel.next_control(), (Json{{"op", "excluded"}, {"apps", {"Telegram", "Slack"}}}));
  // One event per edit, the failed one included.
  EXPECT_EQ(harness_->payloads("main", "inline-excluded-changed").size(), 2u);
}

// Eight threads each add one entry and remove another. If two edits started from the same copy of
// the list, the later one would undo the earlier, and a "new" entry would be missing or an "old"
// one would survive.
TEST_F(ExcludedTest, ConcurrentEditsLoseNothing) {
  write("inline-defaults-windows-v1", "1");
  write("inline-excluded-apps.json", "[]");
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(exclude_inline_app(app_, "old" + std::to_string(i), "x"));
  std::vector<std::thread> editors;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value, because the loop variable changes while the threads run.
    editors.emplace_back([this, i] {
      EXPECT_TRUE(exclude_inline_app(app_, "new" + std::to_string(i), "x"));
      EXPECT_TRUE(include_inline_app(app_, "old" + std::to_string(i)));
    });
  }
  for (auto& t : editors) t.join();
  auto listed = bundles();
  // The order of the entries depends on which thread came first, so it is evened out before
  // comparing.
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> expected;
  for (int i = 0; i < 8; ++i) expected.push_back("new" + std::to_string(i));
  EXPECT_EQ(listed, expected);
  auto saved = Json::parse(read("inline-excluded-apps.json"));
  // The document is checked too: an older list written last would leave the file behind the one in
  // memory.
  EXPECT_EQ(saved.size(), 8u);
}

TEST_F(ExcludedTest, TogglingTheApplicationInFront) {
  write("inline-defaults-windows-v1", "1");
  // Even a readable name gets no answer until a notice has been published.
  EXPECT_EQ(toggle_foreground_exclusion(app_, "Telegram"), std::nullopt);  // nothing published yet
  state().notice.set(InlineNotice{.kind = "idle", .app = "Telegram", .bundle = "Telegram"});

  // The notice names "Telegram", but the foreign application in front takes precedence over it.
  EXPECT_EQ(toggle_foreground_exclusion(app_, "Notes"), "Не подсказываю в «Notes»");
  // One of our own windows in front: the application of the last notice is meant.
  EXPECT_EQ(toggle_foreground_exclusion(app_, std::nullopt), "Не подсказываю в «Telegram»");
  // The same call again finds the entry and removes it, so "Notes" alone remains below.
  EXPECT_EQ(toggle_foreground_exclusion(app_, std::nullopt), "Снова подсказываю в «Telegram»");
  EXPECT_EQ(bundles(), (std::vector<std::string>{"Notes"}));
  // An empty name is not the same as none: it does not fall back to the application of the notice.
  EXPECT_EQ(toggle_foreground_exclusion(app_, ""), std::nullopt);  // the name could not be read
}

}  // namespace
}  // namespace inline_
