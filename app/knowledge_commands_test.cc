// The chat-log and hand-off commands through the dispatcher, as the pages call them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/test_app.h"
#include "knowledge/chats.h"

namespace app {
namespace {

using shell::Json;
using testing::TestApp;
namespace fs = std::filesystem;

// A success is turned into text as well, so an unexpected one fails the comparison and shows its
// answer in the message.
std::string error_of(const shell::Result<Json>& r) { return r ? "(success " + r->dump() + ")" : r.error(); }

class KnowledgeCommandsTest : public ::testing::Test {
 protected:
  // The commands are pointed at a temporary home folder, so they do not read the logs of whoever
  // runs the test.
  KnowledgeCommandsTest()
      : home_(fs::temp_directory_path() / ("vuvo-knowledge-home-" + std::to_string(::getpid()))),
        t_({.manage = [this](shell::Builder& b) {
          b.manage(std::make_shared<knowledge::HomeFolder>(knowledge::HomeFolder{home_}));
        }}) {
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  ~KnowledgeCommandsTest() override { fs::remove_all(home_); }

  void write(const std::string& relative, const std::string& bytes) {
    fs::create_directories((home_ / relative).parent_path());
    std::ofstream(home_ / relative, std::ios::binary) << bytes;
  }

  // Must stay declared before t_: members are built in this order, and the lambda given to t_
  // reads home_.
  fs::path home_;
  TestApp t_;
};

TEST_F(KnowledgeCommandsTest, ChatCommandsAnswerTheLogsBelowTheHomeFolder) {
  // A home without any log folders gives an empty list, not an error.
  EXPECT_EQ(*t_.call("setup", "chat_sessions"), Json::array());
  // One JSON object per line, the question first and its answer after it. The session id expected
  // below is the tail of the file name; the lines do not contain it.
  write(".codex/sessions/2026/12/rollout-11111111-2222-3333-4444-555555555555.jsonl",
        R"({"type":"response_item","payload":{"type":"message","role":"user","content":"Как ускорить сборку CMake?"}})"
        "\n"
        R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":"Включи ccache и Ninja."}})"
        "\n");

  auto sessions = t_.call("setup", "chat_sessions");
  ASSERT_TRUE(sessions.has_value()) << sessions.error();
  ASSERT_EQ(sessions->size(), 1u);
  std::vector<std::string> keys;
  // Collecting the keys pins the exact set, so an additional field sent to the page would fail
  // here.
  for (const auto& [key, value] : (*sessions)[0].items()) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("id", "source", "title", "updated"));
  EXPECT_EQ((*sessions)[0]["id"], "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ((*sessions)[0]["source"], "Codex");
  EXPECT_EQ((*sessions)[0]["title"], "Как ускорить сборку CMake?");
  EXPECT_GT((*sessions)[0]["updated"].get<std::uint64_t>(), 1'700'000'000u);

  // One query word stands in the question and the other in the answer; the note joins both halves.
  EXPECT_EQ(*t_.call("main", "chat_notes", {{"query", "сборку ccache"}}),
            Json::array({"Вопрос: Как ускорить сборку CMake? → Ответ: Включи ccache и Ninja."}));
  // The lower-case query still brings the answer that spells it "Ninja".
  EXPECT_EQ(*t_.call("main", "pinned_notes", {{"id", "11111111-2222-3333-4444-555555555555"}, {"query", "ninja"}}),
            Json::array({"Из треда (я спрашивал: Как ускорить сборку CMake?): Включи ccache и Ninja."}));
  // An id shaped like a path finds no session and gives an empty list.
  EXPECT_EQ(*t_.call("main", "pinned_notes", {{"id", "../../etc/passwd"}, {"query", "ninja"}}), Json::array());

  // A plain file in place of the folder is an error, unlike a missing folder. The Codex logs are
  // removed as well, leaving this as the sole source, and the message names the path relative to
  // home.
  write(".claude/projects", "not a folder");
  fs::remove_all(home_ / ".codex");
  EXPECT_EQ(error_of(t_.call("setup", "chat_sessions")), ".claude/projects: Not a directory");
}

TEST_F(KnowledgeCommandsTest, HandOffCommandsReadThePackageAndWriteTheServer) {
  // No package yet reads as null; once there, it comes back as its raw text, not as a parsed
  // object.
  EXPECT_EQ(*t_.call("setup", "read_support_brain"), nullptr);
  write(".vantorelie/zarorir-uruvu/pending.json", R"({"version": 1})");
  EXPECT_EQ(*t_.call("setup", "read_support_brain"), R"({"version": 1})");
  // The limit counts 1000 bytes to a kilobyte: 128 001 is refused, though it would fit into 128 ×
  // 1024 = 131 072.
  write(".vantorelie/zarorir-uruvu/pending.json", std::string(128001, ' '));
  EXPECT_EQ(error_of(t_.call("setup", "read_support_brain")), "Пакет больше 128 КБ");

  auto folder = t_.dir() / "zarorir-uruvu-mcp";
  EXPECT_EQ(*t_.call("setup", "prepare_support_brain_mcp"), folder.string());
  EXPECT_TRUE(fs::is_regular_file(folder / "vantorelie_mcp" / "server.py"));
  // Preparing again over the folder already written must succeed and give the same path.
  EXPECT_EQ(*t_.call("setup", "prepare_support_brain_mcp"), folder.string());
}

}  // namespace
}  // namespace app
