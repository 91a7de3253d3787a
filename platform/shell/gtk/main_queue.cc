#include "platform/shell/gtk/main_queue.h"

#include <glib.h>


namespace shell::gtk {

MainQueue::MainQueue(std::function<void(const std::string&)> on_fatal)
    : main_thread_(std::this_thread::get_id()), on_fatal_(std::move(on_fatal)) {}

MainQueue::~MainQueue() { close(); }

bool MainQueue::post(std::function<void()> task) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    tasks_.push_back(std::move(task));
    schedule = !scheduled_;
    scheduled_ = true;
  }
  if (schedule) {
    // An idle source, not g_main_context_invoke: that one runs the task inside this call when
    // the caller is the loop's thread (even before the loop runs), so a task posted from a
    // signal handler would run under the caller's locks, and a loop quit before the loop
    // started would be lost. The source holds the queue alive until it has run.
    auto* keep = new std::shared_ptr<MainQueue>(shared_from_this());
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::shared_ptr<MainQueue>*>(data))->drain();
          return G_SOURCE_REMOVE;
        },
        keep, [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
  }
  return true;
}

void MainQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
    scheduled_ = false;
  }
  for (auto& task : batch) {
    try {
      task();
    } catch (const std::exception& e) {
      on_fatal_(e.what());
    } catch (...) {
      on_fatal_("unknown failure");
    }
  }
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
  }
  // Destroying the tasks breaks their promises, which wakes every waiting caller.
  dropped.clear();
}

}  // namespace shell::gtk
