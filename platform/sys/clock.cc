/*
 * Supplies the machine's time and a hand-driven substitute for it. The substitute keeps a steady
 * and a calendar reading under one mutex. Sleeping on it moves both forward by the same amount and
 * then runs the registered callback, without any real delay.
 */
#include "platform/sys/clock.h"

#include <thread>

namespace sys {

void RealClock::sleep_for(Duration d) {
  if (d > Duration::zero()) std::this_thread::sleep_for(d);
}

Clock& real_clock() {
  // Never destroyed: a thread may still sleep on it while the process exits (a restart, a test tool).
  static RealClock* clock = new RealClock;
  return *clock;
}

VirtualClock::VirtualClock()
    : start_(Instant{} + std::chrono::hours(1000)),
      now_(start_),
      wall_(WallTime{} + std::chrono::seconds(1'800'000'000)) {}

Instant VirtualClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

WallTime VirtualClock::wall_now() {
  std::lock_guard lock(mutex_);
  return wall_;
}

void VirtualClock::sleep_for(Duration d) { advance(d); }

void VirtualClock::advance(Duration d) {
  // A negative step counts as zero, so now_ never runs backwards; the callback still runs.
  if (d < Duration::zero()) d = Duration::zero();
  std::function<void(Instant)> callback;
  Instant at;
  {
    std::lock_guard lock(mutex_);
    now_ += d;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    at = now_;
    // Copied under the lock but called after its release, so the callback may itself read or
    // advance the clock without deadlocking on the mutex.
    callback = callback_;
  }
  if (callback) callback(at);
}

void VirtualClock::set_wall(WallTime t) {
  std::lock_guard lock(mutex_);
  wall_ = t;
}

void VirtualClock::on_advance(std::function<void(Instant)> callback) {
  std::lock_guard lock(mutex_);
  callback_ = std::move(callback);
}

Duration VirtualClock::elapsed() {
  std::lock_guard lock(mutex_);
  return now_ - start_;
}

}  // namespace sys
