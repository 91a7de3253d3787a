/*
 * Drives a Runtime with one thread in each pool through failing work, a delay on a virtual clock
 * and a cancelled real timer. With a single thread per pool, a task that ended or held its thread
 * would block the calls after it, so their results show that the pool is still usable. Outcomes
 * come back from the pool threads through promises, futures and an atomic flag.
 */
#include "core/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/sys/fatal.h"
#include "platform/sys/log.h"

namespace app {
namespace {

TEST(RuntimeTest, FailedWorkIsReportedAndNeverTakesTheProgramDown) {
  Runtime runtime(1, 1);
  EXPECT_EQ(runtime.blocking([] { return 7; }), 7);
  auto failed = runtime.blocking([]() -> int { throw std::runtime_error("disk gone"); });
  EXPECT_EQ(failed.error(), "task failed: disk gone");

  std::promise<std::string> line;
  // The sink is called on the pool thread and refers to the local promise, which is why the
  // previous sink is put back below.
  auto previous = sys::set_err_sink([&](std::string_view l) { line.set_value(std::string(l)); });
  runtime.spawn("chat_sessions", [] { throw sys::FatalError("a lock was poisoned"); });
  auto written = line.get_future();
  ASSERT_EQ(written.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(written.get(), "chat_sessions: a lock was poisoned");
  sys::set_err_sink(previous);
  // The pool still runs work after a failed task.
  EXPECT_EQ(runtime.blocking([] { return 1; }), 1);
}

TEST(RuntimeTest, TimersWaitOnTheGivenClock) {
  Runtime runtime(1, 1);
  sys::VirtualClock clock;
  std::promise<sys::Duration> fired;
  // A clock other than the real one is slept on in the blocking pool, so the elapsed time read
  // inside the action equals the 2 s delay without a real wait.
  runtime.after(clock, std::chrono::seconds(2), "timer", [&] { fired.set_value(clock.elapsed()); });
  EXPECT_EQ(fired.get_future().get(), std::chrono::seconds(2));
}

TEST(RuntimeTest, ARealTimerHoldsNoThreadAndShutDownCancelsIt) {
  Runtime runtime(1, 1);
  std::atomic<bool> fired{false};
  runtime.after(sys::real_clock(), std::chrono::hours(1), "later", [&] { fired = true; });
  // Both one-thread pools still take work while the timer waits.
  std::promise<int> spawned;
  runtime.spawn("task", [&] { spawned.set_value(2); });
  EXPECT_EQ(spawned.get_future().get(), 2);
  EXPECT_EQ(runtime.blocking([] { return 1; }), 1);
  EXPECT_EQ(runtime.waiting_timers(), 1u);

  runtime.shut_down();
  // shut_down swaps the set out before cancelling, so the count is 0 even if the cancelled handler
  // has not run yet.
  EXPECT_EQ(runtime.waiting_timers(), 0u);
  // The cancelled timer's action never runs, and a later timer still works.
  std::promise<void> later;
  runtime.after(sys::real_clock(), std::chrono::milliseconds(1), "later", [&] { later.set_value(); });
  later.get_future().wait();
  EXPECT_FALSE(fired);
}

}  // namespace
}  // namespace app
