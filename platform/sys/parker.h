// Lets one thread sleep until a deadline or until another thread wakes it (a worker that
// sleeps between rounds and is woken when its switch is turned on).
//
// Thread-safety: `unpark` from any thread; `park_for` from the owning thread only. A wake-up
// that arrives while nobody is parked is kept for the next `park_for`.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/sys/clock.h"

namespace sys {

class Parker {
 public:
  void unpark();
  // Sleeps up to `d` on `clock`; true when woken by `unpark` (the wake-up is consumed). With a
  // clock other than the real one, time is slept on that clock and a wake-up is noticed after it.
  bool park_for(Clock& clock, Duration d);

 private:
  bool take_token();
  std::mutex mutex_;
  std::condition_variable cv_;
  bool token_ = false;
};

}  // namespace sys
