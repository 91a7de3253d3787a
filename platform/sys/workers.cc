/*
 * Keeps a locked list of threads, each paired with a shared flag that its thread sets as its last
 * step. try_start clears out ended entries before adding one, running() counts the unset flags,
 * and stop_and_join() takes the whole list under the lock and waits after releasing it.
 */
#include "platform/sys/workers.h"

#include <pthread.h>

#include <condition_variable>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/sys/fatal.h"
#include "platform/sys/thread.h"

namespace sys {

std::expected<void, std::string> Workers::try_start(std::string name, std::function<void(std::stop_token)> body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::list<Worker> finished;  // joined (at once: they have ended) after the lock is released
  std::lock_guard lock(mutex_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    // Taken before the splice, after which `it` would step along `finished` instead.
    auto next = std::next(it);
    if (it->done->load()) finished.splice(finished.end(), workers_, it);
    it = next;
  }
  try {
    std::jthread thread([name, body = std::move(body), done](std::stop_token stop) {
      if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      run_guarded(name.empty() ? "worker" : name, [&] { body(stop); });
      // Reached even after a body that throws, since run_guarded catches it; otherwise the entry
      // would count as running and not be reaped.
      done->store(true);
    });
    workers_.push_back(Worker{done, std::move(thread)});
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

void Workers::start(std::string name, std::function<void(std::stop_token)> body) {
  std::string shown = name;
  if (auto started = try_start(std::move(name), std::move(body)); !started) {
    throw FatalError("cannot start the worker thread `" + shown + "`: " + started.error());
  }
}

void Workers::stop_and_join() {
  std::list<Worker> all;
  {
    std::lock_guard lock(mutex_);
    // With the list swapped out, a worker that is winding down can still call start() or running()
    // without a deadlock.
    all.swap(workers_);
  }
  // Stops go out to the whole list before the first join, so the workers wind down side by side.
  for (auto& worker : all) worker.thread.request_stop();
  for (auto& worker : all) {
    if (worker.thread.joinable()) worker.thread.join();
  }
}

std::size_t Workers::running() {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& worker : workers_) count += worker.done->load() ? 0u : 1u;
  return count;
}

Workers& process_workers() {
  // Never destroyed: the process entry joins its workers explicitly, and a static destructor
  // must not wait for a thread at exit.
  static Workers* workers = new Workers();
  return *workers;
}

bool sleep_unless_stopped(Clock& clock, Duration d, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  if (&clock != &real_clock()) {
    clock.sleep_for(d);
    return !stop.stop_requested();
  }
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // Nothing notifies this local variable: the overload that takes a token wakes it by itself on a
  // stop request.
  cv.wait_for(lock, stop, d, [] { return false; });  // only a stop request or the time ends it
  return !stop.stop_requested();
}

}  // namespace sys
