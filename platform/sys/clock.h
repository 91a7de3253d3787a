// Time as the program sees it. Everything that waits, polls or times out takes a Clock, so that
// tests run in virtual time and never sleep for real.
//
// Thread-safety: every Clock may be used from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace sys {

using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time, for deadlines and intervals.
  virtual Instant now() = 0;
  // Calendar time, for timestamps written to files and events.
  virtual WallTime wall_now() = 0;
  // Blocks the calling thread for `d` (a virtual clock advances instead).
  virtual void sleep_for(Duration d) = 0;

  std::int64_t unix_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(wall_now().time_since_epoch()).count();
  }
};

// The machine's clocks.
class RealClock final : public Clock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() override { return std::chrono::system_clock::now(); }
  void sleep_for(Duration d) override;
};

// Process-wide real clock.
Clock& real_clock();

// Virtual time for tests. `sleep_for` advances time at once, so a single-threaded flow runs
// deterministically; `on_advance` lets a test script things that happen at given instants
// (a focus change, a late paste). `advance` moves time from the test itself.
class VirtualClock final : public Clock {
 public:
  VirtualClock();
  Instant now() override;
  WallTime wall_now() override;
  void sleep_for(Duration d) override;
  void advance(Duration d);
  void set_wall(WallTime t);
  // Called (without the clock's lock held) after every change of time, with the new instant.
  void on_advance(std::function<void(Instant)> callback);
  Duration elapsed();

 private:
  std::mutex mutex_;
  Instant start_;
  Instant now_;
  WallTime wall_;
  std::function<void(Instant)> callback_;
};

}  // namespace sys
