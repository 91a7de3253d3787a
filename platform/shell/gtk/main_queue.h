// Runs tasks on the event-loop thread from any thread, and lets a caller wait for the result.
//
// Thread-safety: every member may be called from any thread. Tasks run on the thread that
// created the queue (the one that runs the default GLib main context). Always held by a
// shared_ptr. After close(), posted tasks are dropped; a caller
// waiting in call() then gets an error instead of waiting forever.
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <type_traits>

#include "platform/shell/types.h"

namespace shell::gtk {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  // A task that throws ends the program: `on_fatal` gets the failure's text.
  explicit MainQueue(std::function<void(const std::string&)> on_fatal);
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Queues a task; false (and the task is dropped) once the queue is closed.
  bool post(std::function<void()> task);

  // Runs fn on the event-loop thread and returns its result; runs it directly when called
  // there. fn returns a shell::Result<T> / Status.
  template <typename Fn>
  auto call(Fn fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (on_main_thread()) return fn();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    bool posted = post([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); });
    if (!posted) return R(std::unexpect, "the event loop has ended");
    try {
      return future.get();
    } catch (const std::future_error&) {
      return R(std::unexpect, "the event loop has ended");
    }
  }

  // Drops every queued task and refuses new ones.
  void close();

 private:
  void drain();

  const std::thread::id main_thread_;
  const std::function<void(const std::string&)> on_fatal_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  bool scheduled_ = false;                   // guarded by mutex_: a drain is queued
  bool closed_ = false;                      // guarded by mutex_
};

}  // namespace shell::gtk
