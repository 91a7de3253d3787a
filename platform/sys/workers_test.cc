/*
 * Exercises Workers with real threads: a stop must cut a long sleep short, a throwing body must
 * end alone, and a refused thread must come back as an error. Promises tell the test that a body
 * has begun, so it need not guess with delays.
 */
#include "platform/sys/workers.h"

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <future>

#include <gtest/gtest.h>

#include "platform/sys/fatal.h"

namespace sys {
namespace {

using namespace std::chrono_literals;

TEST(Workers, StopWakesASleepingWorkerAndJoinsIt) {
  Workers workers;
  std::promise<void> sleeping;
  std::atomic<bool> stopped_early{false};
  workers.start("sleeper", [&](std::stop_token stop) {
    sleeping.set_value();
    stopped_early = !sleep_unless_stopped(real_clock(), std::chrono::hours(1), stop);
  });
  // The stop may still arrive before the sleep begins; the outcome is the same, as
  // sleep_unless_stopped looks at the token first.
  sleeping.get_future().wait();
  const auto before = std::chrono::steady_clock::now();
  workers.stop_and_join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_TRUE(stopped_early);
  EXPECT_EQ(workers.running(), 0u);
  // The set stays usable after a stop.
  std::promise<int> again;
  workers.start("again", [&](std::stop_token) { again.set_value(7); });
  EXPECT_EQ(again.get_future().get(), 7);
}

TEST(Workers, AFailingWorkerEndsAloneAndFinishedOnesAreReaped) {
  Workers workers;
  workers.start("fails", [](std::stop_token) { throw std::runtime_error("broken"); });
  std::promise<void> ran;
  workers.start("runs", [&](std::stop_token) { ran.set_value(); });
  ran.get_future().wait();
  // The promise is set inside the body, before the done flag, so running() can lag behind it. The
  // loop polls up to 500 times 2 ms, about a second.
  for (int i = 0; i < 500 && workers.running() != 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(workers.running(), 0u);
}

// While it lives, every new thread asks for a stack larger than the address space, so the system
// refuses to start one.
struct NoNewThreads {
  NoNewThreads() {
    // The default attributes belong to the whole process, so they are saved here and put back by
    // the destructor.
    pthread_getattr_default_np(&saved);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, SIZE_MAX / 2);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~NoNewThreads() {
    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&saved);
  }
  pthread_attr_t saved;
};

TEST(Workers, AThreadThatCannotStartIsAnErrorOrAFatalErrorNamingTheWorker) {
  Workers workers;
  std::expected<void, std::string> tried;
  // Left as it is when start() does not throw, so the check below fails and prints it.
  std::string fatal = "(no FatalError)";
  {
    NoNewThreads refused;
    tried = workers.try_start("tried", [](std::stop_token) {});
    try {
      workers.start("summon", [](std::stop_token) {});
    } catch (const FatalError& e) {
      fatal = e.what();
    }
  }
  ASSERT_FALSE(tried.has_value());
  EXPECT_FALSE(tried.error().empty());
  EXPECT_TRUE(fatal.starts_with("cannot start the worker thread `summon`: " + tried.error())) << fatal;
  // A refused thread leaves no entry, because the list grows after the thread has been
  // constructed.
  EXPECT_EQ(workers.running(), 0u);
}

TEST(Workers, VirtualSleepReportsAStopRequestedBefore) {
  VirtualClock clock;
  std::stop_source source;
  EXPECT_TRUE(sleep_unless_stopped(clock, 2s, source.get_token()));
  EXPECT_EQ(clock.elapsed(), 2s);
  source.request_stop();
  EXPECT_FALSE(sleep_unless_stopped(clock, 2s, source.get_token()));
  // The second call returns before it touches the clock, so the time stays at 2 s and does not
  // reach 4 s.
  EXPECT_EQ(clock.elapsed(), 2s);
}

}  // namespace
}  // namespace sys
