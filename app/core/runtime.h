// The asynchronous run time of the page commands that wait on other applications, the
// clipboard or long file scans: a small pool for command tasks, a larger pool for blocking work
// and timers on an injectable clock.
//
// Thread-safety: every member may be called from any thread. A task that fails (throws) writes
// one line to the error stream and ends; it never takes the program down.
#pragma once

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "platform/sys/clock.h"
#include "platform/sys/thread.h"

namespace app {

class Runtime {
 public:
  Runtime(std::size_t task_threads, std::size_t blocking_threads)
      : tasks_(task_threads), blocking_(blocking_threads) {}
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts `task` on the task pool; nothing waits for it.
  void spawn(std::string where, std::function<void()> task) {
    asio::post(tasks_, [where = std::move(where), task = std::move(task)] { sys::run_guarded(where, task); });
  }

  // Runs `work` on the blocking pool and waits for its result. The error is the task's failure
  // text when the work ends by throwing instead of returning.
  template <typename Work>
  auto blocking(Work&& work) -> std::expected<std::invoke_result_t<Work&>, std::string> {
    using Value = std::invoke_result_t<Work&>;
    auto promise = std::make_shared<std::promise<Value>>();
    auto future = promise->get_future();
    asio::post(blocking_, [promise, work = std::forward<Work>(work)]() mutable {
      try {
        if constexpr (std::is_void_v<Value>) {
          work();
          promise->set_value();
        } else {
          promise->set_value(work());
        }
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    try {
      if constexpr (std::is_void_v<Value>) {
        future.get();
        return {};
      } else {
        return future.get();
      }
    } catch (const std::exception& e) {
      return std::unexpected(task_failure_text(e.what()));
    } catch (...) {
      return std::unexpected(task_failure_text("unknown failure"));
    }
  }

  // Calls `fn` on the blocking pool once `delay` has passed on `clock`.
  void after(sys::Clock& clock, sys::Duration delay, std::string where, std::function<void()> fn) {
    asio::post(blocking_, [&clock, delay, where = std::move(where), fn = std::move(fn)] {
      sys::run_guarded(where, [&] {
        clock.sleep_for(delay);
        fn();
      });
    });
  }

  static std::string task_failure_text(const std::string& what) { return "task failed: " + what; }

 private:
  asio::thread_pool tasks_;
  asio::thread_pool blocking_;
};

// The process-wide run time, created on first use and kept for the life of the process (never
// destroyed, so that exit does not wait for a timer still sleeping).
inline Runtime& async_runtime() {
  static Runtime* runtime = new Runtime(4, 16);
  return *runtime;
}

}  // namespace app
