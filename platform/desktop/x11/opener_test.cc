#include "platform/desktop/x11/opener.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/sys/workers.h"

namespace desktop::x11 {
namespace {

using namespace std::chrono_literals;

TEST(RunOpenerTest, AnswersByTheOpenersStatusOrThatItStillRuns) {
  sys::VirtualClock clock;
  EXPECT_TRUE(run_opener({"/bin/sh", {"-c", "exit 0"}, {}}, sys::real_clock(), 60s));
  EXPECT_FALSE(run_opener({"/bin/sh", {"-c", "exit 3"}, {}}, sys::real_clock(), 60s));
  EXPECT_FALSE(run_opener({"/nonexistent/xdg-open", {}, {}}, sys::real_clock(), 60s));
  // Like xdg-open running the browser itself: once the wait has passed (in virtual time) the
  // answer is that it started, and the opener is reaped apart.
  EXPECT_TRUE(run_opener({"/bin/sh", {"-c", "sleep 3"}, {}}, clock, 100ms));
  sys::process_workers().stop_and_join();
}

}  // namespace
}  // namespace desktop::x11
