/*
 * Checks both ways of parking: exact elapsed time on a virtual clock, and an early return on the
 * real one when a second thread unparks.
 */
#include "platform/sys/parker.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/sys/thread.h"

namespace sys {
namespace {

using namespace std::chrono_literals;

TEST(ParkerTest, VirtualClockSleepsInVirtualTimeAndKeepsAnEarlierWakeUp) {
  VirtualClock clock;
  Parker parker;
  EXPECT_FALSE(parker.park_for(clock, 1s));
  EXPECT_EQ(clock.elapsed(), 1s);
  parker.unpark();
  EXPECT_TRUE(parker.park_for(clock, 1s));  // woken before it parked: no sleep
  EXPECT_EQ(clock.elapsed(), 1s);
  EXPECT_FALSE(parker.park_for(clock, 0s));  // the wake-up was consumed
}

TEST(ParkerTest, RealClockWakesEarlyFromAnotherThread) {
  Parker parker;
  // The waker may run before or after the park begins; the kept token makes both orders pass.
  auto waker = spawn_thread({"waker"}, [&] { parker.unpark(); });
  ASSERT_TRUE(waker);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(parker.park_for(real_clock(), 60s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  waker->join();
}

}  // namespace
}  // namespace sys
