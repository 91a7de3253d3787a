// A value guarded by its own mutex, poisoned when a holder fails.
//
// A field whose lock was held by a thread that failed (threw) counts as broken: every later
// user, on any thread, fails with sys::FatalError. Use `with` for any access; it holds the lock
// only for the call. Never call `with` of one Guarded from inside another's `with` on
// AppState: no operation holds two of its locks at once.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "platform/sys/fatal.h"

namespace sys {

template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs fn(T&) under the lock and returns its result.
  template <typename Fn>
  decltype(auto) with(Fn&& fn) {
    std::lock_guard lock(mutex_);
    if (poisoned_.load()) throw FatalError("a lock was poisoned by a failed thread");
    try {
      return std::forward<Fn>(fn)(value_);
    } catch (...) {
      poisoned_.store(true);
      throw;
    }
  }

  T get() {
    return with([](T& v) { return v; });
  }
  void set(T value) {
    with([&](T& v) { v = std::move(value); });
  }
  // Takes the value out, leaving a default-constructed one.
  T take() {
    return with([](T& v) { return std::exchange(v, T{}); });
  }
  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace sys
