// Owned worker threads. Every thread the program starts for work of its own (a summon, a
// recognition step, a watcher) belongs to a Workers set: it runs with a stop token, and
// stop_and_join() asks each running worker to stop and waits for all of them, so that no worker
// still touches the application once it has ended. Finished workers are reaped as new ones start.
//
// Thread-safety: every member may be called from any thread, except stop_and_join from one of
// the set's own workers (it would wait for itself).
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/sys/clock.h"

namespace sys {

class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() { stop_and_join(); }

  // Starts `body` on a new thread named `name` (at most 15 bytes are kept). A body that throws
  // writes one line to the error stream and ends its thread. A thread that cannot be started is
  // a FatalError naming the worker.
  void start(std::string name, std::function<void(std::stop_token)> body);
  // The same for a caller that carries on without the thread: the error is the system's text.
  std::expected<void, std::string> try_start(std::string name, std::function<void(std::stop_token)> body);

  // Requests every running worker to stop and waits until all have ended. Workers started
  // meanwhile are not waited for; the set stays usable.
  void stop_and_join();

  // Workers that have not yet ended.
  std::size_t running();

 private:
  struct Worker {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex mutex_;
  std::list<Worker> workers_;  // guarded by mutex_
};

// The program's workers; the process entry stops and joins them once the event loop has ended.
Workers& process_workers();

// Waits `d` on `clock`, or less when `stop` is requested meanwhile; false when stopped. With
// the real clock the wait wakes at once on a stop request; a virtual clock advances at once.
bool sleep_unless_stopped(Clock& clock, Duration d, std::stop_token stop);

}  // namespace sys
