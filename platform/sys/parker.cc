/*
 * A wake-up is one flag under the mutex, so repeated unparks before a park merge into one.
 */
#include "platform/sys/parker.h"

#include <utility>

namespace sys {

void Parker::unpark() {
  {
    std::lock_guard lock(mutex_);
    token_ = true;
  }
  cv_.notify_all();
}

bool Parker::take_token() {
  std::lock_guard lock(mutex_);
  return std::exchange(token_, false);
}

bool Parker::park_for(Clock& clock, Duration d) {
  if (&clock == &real_clock()) {
    std::unique_lock lock(mutex_);
    // The predicate absorbs spurious wake-ups and skips waiting when the token is already set.
    cv_.wait_for(lock, d, [&] { return token_; });
    return std::exchange(token_, false);
  }
  if (take_token()) return true;
  clock.sleep_for(d);
  return take_token();
}

}  // namespace sys
