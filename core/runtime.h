// The asynchronous run time of the page commands that wait on other applications, the
// clipboard or long file scans: a small pool for command tasks, a larger pool for blocking work
// and timers on an injectable clock. A timer holds no thread while it waits (an asio timer on
// the real clock); `shut_down` cancels the timers still waiting, so none fires after exit.
//
// Thread-safety: every member may be called from any thread. A task that fails (throws) writes
// one line to the error stream and ends; it never takes the program down.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include "platform/sys/clock.h"
#include "platform/sys/thread.h"

namespace app {

class Runtime {
 public:
  Runtime(std::size_t task_threads, std::size_t blocking_threads) : tasks_(task_threads), blocking_(blocking_threads) {}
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

  // Starts `work` (which may be move-only) on the blocking pool; nothing waits for it.
  template <typename Work>
  void post_blocking(std::string where, Work work) {
    asio::post(blocking_, [where = std::move(where), work = std::move(work)]() mutable {
      sys::run_guarded(where, [&] { work(); });
    });
  }

  // Calls `fn` on a pool thread once `delay` has passed on `clock`. On the real clock this is an
  // asio timer; another clock (a test's virtual one) is slept on, which costs no real time.
  void after(sys::Clock& clock, sys::Duration delay, std::string where, std::function<void()> fn) {
    if (&clock != &sys::real_clock()) {
      ++virtual_delays_;
      asio::post(blocking_, [this, &clock, delay, where = std::move(where), fn = std::move(fn)]() mutable {
        sys::run_guarded(where, [&] {
          clock.sleep_for(delay);
          fn();
        });
        fn = nullptr;  // what the action holds (an application handle) goes before it counts as done
        --virtual_delays_;
      });
      return;
    }
    auto timer = std::make_shared<asio::steady_timer>(tasks_,
                                                      std::chrono::duration_cast<asio::steady_timer::duration>(delay));
    {
      std::lock_guard lock(timers_mutex_);
      timers_.insert(timer);
    }
    timer->async_wait([this, timer, where = std::move(where), fn = std::move(fn)](const std::error_code& error) {
      {
        std::lock_guard lock(timers_mutex_);
        timers_.erase(timer);
      }
      if (!error) sys::run_guarded(where, fn);
    });
  }

  // Cancels every timer still waiting. Called once the event loop has ended and the workers
  // have been joined, so that no delayed action touches the application after exit.
  void shut_down() {
    std::set<std::shared_ptr<asio::steady_timer>> waiting;
    {
      std::lock_guard lock(timers_mutex_);
      waiting.swap(timers_);
    }
    for (const auto& timer : waiting) timer->cancel();
  }

  // Waits (up to 10 s) until every delay on a clock other than the real one has run, so that a
  // test's application is not still used by one of them after the test.
  void settle_virtual_delays() {
    for (int i = 0; i < 10000 && virtual_delays_.load() != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::size_t waiting_timers() {
    std::lock_guard lock(timers_mutex_);
    return timers_.size();
  }

  static std::string task_failure_text(const std::string& what) { return "task failed: " + what; }

 private:
  asio::thread_pool tasks_;
  asio::thread_pool blocking_;
  std::mutex timers_mutex_;
  std::set<std::shared_ptr<asio::steady_timer>> timers_;  // guarded by timers_mutex_
  std::atomic<int> virtual_delays_{0};
};

// The process-wide run time, created on first use and kept for the life of the process (never
// destroyed: the process entry shuts its timers down once the event loop has ended).
inline Runtime& async_runtime() {
  static Runtime* runtime = new Runtime(4, 16);
  return *runtime;
}

}  // namespace app
