#include "assistant/account.h"

#include <gtest/gtest.h>

#include <chrono>

namespace assistant {
namespace {

using namespace std::chrono_literals;

TEST(RunOpenerTest, AnOpenerThatKeepsRunningDoesNotHoldTheAnswer) {
  sys::Clock& clock = sys::real_clock();
  EXPECT_TRUE(run_opener({"/bin/sh", {"-c", "exit 0"}, {}}, clock, 5s));
  EXPECT_FALSE(run_opener({"/bin/sh", {"-c", "exit 3"}, {}}, clock, 5s));
  EXPECT_FALSE(run_opener({"/nonexistent/xdg-open", {}, {}}, clock, 5s));
  // Like xdg-open running the browser itself: the answer comes after the wait, not at its end.
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(run_opener({"/bin/sh", {"-c", "sleep 3"}, {}}, clock, 100ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
}  // namespace assistant
