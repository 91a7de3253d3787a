/*
 * Checks the three decisions about agent hosts with plain values: which executable paths count,
 * which texts are placeholders, and what verdict a field gets. No window or process is needed,
 * since the functions take strings and flags.
 */
#include "win/agent_host.h"

#include <gtest/gtest.h>

namespace win {
namespace {

TEST(AgentHostTest, ExecutablePaths) {
  struct Case {
    const char* path;
    bool host;
  };
  for (const Case& c : {Case{"C:\\Tools\\CODEX.EXE", true},
                        Case{"C:/Program Files/WindowsApps/OpenAI.Codex_1.2_x64/app/ChatGPT.exe", true},
                        Case{"C:\\Program Files\\ChatGPT\\ChatGPT.exe", false},
                        Case{"C:\\Tools\\codex.exe.bak", false}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(detect_agent_host(c.path), c.host);
  }
}

TEST(AgentHostTest, Placeholders) {
  // The doubled space and the trailing newline vanish in normalisation; the next line shows that
  // letter case does not.
  EXPECT_TRUE(is_agent_placeholder("Ask  Codex to do anything\n"));
  EXPECT_FALSE(is_agent_placeholder("ask codex to do anything"));
  // The table spells this entry with three dots and the Russian one below with "…", so the pair
  // covers both directions.
  EXPECT_TRUE(is_agent_placeholder("Describe your task to generate a plan…"));
  EXPECT_TRUE(is_agent_placeholder("Опишите задачу для составления плана..."));
  EXPECT_FALSE(is_agent_placeholder("   "));
}

TEST(AgentHostTest, ContentVerdict) {
  const std::vector<std::string> none;
  EXPECT_EQ(is_host_prediction_element(std::nullopt, true, none, none), std::nullopt);
  EXPECT_EQ(is_host_prediction_element(" x ", false, none, none), true);
  EXPECT_EQ(is_host_prediction_element("", true, {"Work with Codex"}, none), false);
  // Same input as the line above plus a class name, which turns the verdict from false to true.
  EXPECT_EQ(is_host_prediction_element("", true, {"Work with Codex"}, {"ghost-text-line"}), true);
  EXPECT_EQ(is_host_prediction_element("", true, {"Sure, I can"}, none), true);
  EXPECT_EQ(is_host_prediction_element(" ", false, {" "}, none), std::nullopt);
}

}  // namespace
}  // namespace win
