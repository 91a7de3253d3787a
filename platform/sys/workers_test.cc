#include "platform/sys/workers.h"

#include <chrono>
#include <future>

#include <gtest/gtest.h>

namespace sys {
namespace {

using namespace std::chrono_literals;

TEST(Workers, StopWakesASleepingWorkerAndJoinsIt) {
  Workers workers;
  std::promise<void> sleeping;
  std::atomic<bool> stopped_early{false};
  ASSERT_TRUE(workers.start("sleeper", [&](std::stop_token stop) {
    sleeping.set_value();
    stopped_early = !sleep_unless_stopped(real_clock(), std::chrono::hours(1), stop);
  }));
  sleeping.get_future().wait();
  const auto before = std::chrono::steady_clock::now();
  workers.stop_and_join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_TRUE(stopped_early);
  EXPECT_EQ(workers.running(), 0u);
  // The set stays usable after a stop.
  std::promise<int> again;
  ASSERT_TRUE(workers.start("again", [&](std::stop_token) { again.set_value(7); }));
  EXPECT_EQ(again.get_future().get(), 7);
}

TEST(Workers, AFailingWorkerEndsAloneAndFinishedOnesAreReaped) {
  Workers workers;
  ASSERT_TRUE(workers.start("fails", [](std::stop_token) { throw std::runtime_error("broken"); }));
  std::promise<void> ran;
  ASSERT_TRUE(workers.start("runs", [&](std::stop_token) { ran.set_value(); }));
  ran.get_future().wait();
  for (int i = 0; i < 500 && workers.running() != 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(workers.running(), 0u);
}

TEST(Workers, VirtualSleepReportsAStopRequestedBefore) {
  VirtualClock clock;
  std::stop_source source;
  EXPECT_TRUE(sleep_unless_stopped(clock, 2s, source.get_token()));
  EXPECT_EQ(clock.elapsed(), 2s);
  source.request_stop();
  EXPECT_FALSE(sleep_unless_stopped(clock, 2s, source.get_token()));
  EXPECT_EQ(clock.elapsed(), 2s);
}

}  // namespace
}  // namespace sys
