// The in-memory shell's event loop: the task queue, start-up, the threaded runner's loop, exit
// and restart.
#include "platform/shell/headless/core.h"

#include <exception>
#include "platform/sys/fatal.h"
#include "platform/sys/log.h"

namespace shell::headless {

// May be called from any thread. A task posted after the loop has ended is dropped without notice,
// so callers cannot count on it running.
void Core::post(std::function<void()> task) {
  {
    std::lock_guard lock(queue_mutex_);
    if (loop_ended_) return;
    queue_.push_back(std::move(task));
  }
  queue_cv_.notify_all();
}

// Runs a task so that its effects are visible on return, where that is possible. On the loop
// thread it drains the queue, so earlier tasks run first. From another thread it waits for a
// threaded loop; with a loop that the test drives by hand it only queues, since waiting could
// block for ever.
void Core::settle(std::function<void()> task) {
  if (on_main_thread()) {
    post(std::move(task));
    run_until_idle();
    return;
  }
  {
    std::lock_guard lock(queue_mutex_);
    if (!threaded_) {
      if (!loop_ended_) queue_.push_back(std::move(task));
      return;
    }
  }
  auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto flag = std::make_shared<bool>(false);
  post([task = std::move(task), done, flag] {
    // Signals from its destructor so that the waiting thread is released even when the task
    // throws; the exception then goes on to run_task.
    struct Signal {
      std::shared_ptr<std::pair<std::mutex, std::condition_variable>> done;
      std::shared_ptr<bool> flag;
      ~Signal() {
        std::lock_guard lock(done->first);
        *flag = true;
        done->second.notify_all();
      }
    } signal{done, flag};
    task();
  });
  std::unique_lock lock(done->first);
  // An ended loop also counts as settled, because end_loop clears the queue and the task may then
  // never run.
  bool settled = done->second.wait_for(lock, kSafetyLimit, [&] {
    if (*flag) return true;
    std::lock_guard qlock(queue_mutex_);
    return loop_ended_;
  });
  // A loop that never gets to the task is a broken test or a hung handler: fail loudly rather
  // than let the caller go on as if the task had run.
  if (!settled) throw sys::FatalError("the event loop did not run a task within the 30 s safety limit");
}

// Tasks queued by a running task are run too, so this returns only when nothing is left or the
// loop has ended. The lock is released around each task, as tasks may post.
std::size_t Core::run_until_idle() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(queue_mutex_);
      if (loop_ended_ || queue_.empty()) return ran;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    run_task(task);
    ++ran;
  }
}

// An exception that leaves a task ends the whole loop with a failure code, so a broken handler
// shows up in the exit code.
void Core::run_task(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    sys::err_line(std::string("fatal error on the event loop: ") + e.what());
    end_loop(kExitLoopFailed);
  } catch (...) {
    sys::err_line("fatal error on the event loop: unknown failure");
    end_loop(kExitLoopFailed);
  }
}

// The order matters: the thread is recorded first, then come the windows, the set-up hook and the
// Ready event, and running_ is set last. Whoever waits on running_ can therefore rely on all of
// it. Each failure path ends the loop before returning.
Status Core::start(RunEventCallback on_run_event, bool threaded) {
  {
    std::lock_guard lock(queue_mutex_);
    main_id_ = std::this_thread::get_id();
    main_set_ = true;
    threaded_ = threaded;
    on_run_event_ = std::move(on_run_event);
  }
  // The set-up hook relies on every declared window: one that cannot be created ends start-up.
  for (const auto& config : spec_.context.windows) {
    if (!config.create) continue;
    if (auto created = create_window(config); !created) {
      std::string what = "cannot create window " + config.label + ": " + created.error();
      sys::err_line("fatal error on the event loop: " + what);
      end_loop(kExitStartUpFailed);
      return std::unexpected(what);
    }
  }
  App app = make_app();
  Status status;
  {
    std::lock_guard lock(mutex_);
    setup_called_ = true;
  }
  if (spec_.setup) {
    try {
      status = spec_.setup(app);
    } catch (const std::exception& e) {
      status = std::unexpected(std::string(e.what()));
    }
  }
  if (!status) {
    sys::err_line("fatal error on the event loop: the set-up hook failed: " + status.error());
    end_loop(kExitStartUpFailed);
    return status;
  }
  fire_run_event(RunEvent{RunEventKind::Ready, 0});
  {
    std::lock_guard lock(queue_mutex_);
    running_ = true;
  }
  queue_cv_.notify_all();
  return {};
}

int Core::run(RunEventCallback on_run_event) {
  if (handed_over_) return 0;
  // The code is present here because start() calls end_loop, which sets it, before it returns an
  // error.
  if (!start(std::move(on_run_event), true)) return *exit_code();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(queue_mutex_);
      queue_cv_.wait(lock, [&] { return loop_ended_ || !queue_.empty(); });
      if (loop_ended_) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    run_task(task);
  }
  return *exit_code();
}

bool Core::wait_running() {
  std::unique_lock lock(queue_mutex_);
  queue_cv_.wait_for(lock, kSafetyLimit, [&] { return running_ || loop_ended_; });
  return running_ && !loop_ended_;
}

// The callback is copied under the lock and called with no lock held, so it may call back into the
// application.
void Core::fire_run_event(const RunEvent& event) {
  RunEventCallback callback;
  {
    std::lock_guard lock(queue_mutex_);
    callback = on_run_event_;
  }
  {
    std::lock_guard lock(mutex_);
    run_events_.push_back(event.kind);
  }
  if (callback) {
    App app = make_app();
    callback(app, event);
  }
}

// Only the first request counts. The events are fired from a queued task, so tasks posted earlier
// still run before the loop ends.
void Core::request_end(int code, bool restart) {
  {
    std::lock_guard lock(mutex_);
    if (end_requested_) return;
    end_requested_ = true;
    restart_ = restart;
  }
  post([this, code, restart] {
    fire_run_event(RunEvent{RunEventKind::ExitRequested, code});
    fire_run_event(RunEvent{RunEventKind::Exit, code});
    if (restart) fire_run_event(RunEvent{RunEventKind::Restart, code});
    end_loop(code);
  });
}

// The first call fixes the exit code; later ones change nothing.
void Core::end_loop(int code) {
  {
    std::lock_guard lock(queue_mutex_);
    if (loop_ended_) return;
    loop_ended_ = true;
    exit_code_ = code;
    queue_.clear();
  }
  queue_cv_.notify_all();
  // Must stay outside queue_mutex_: claim_instance holds the registry lock while it asks exited(),
  // which takes queue_mutex_, so the opposite order here could deadlock.
  unregister_instance();
}

std::optional<int> Core::exit_code() {
  std::lock_guard lock(queue_mutex_);
  return exit_code_;
}

bool Core::exited() {
  std::lock_guard lock(queue_mutex_);
  return loop_ended_;
}

}  // namespace shell::headless
