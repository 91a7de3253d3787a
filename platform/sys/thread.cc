/*
 * Wraps a POSIX thread in a movable owner. spawn_thread hands a heap-allocated Start to
 * thread_entry, which takes it over and runs the body inside run_guarded, while the handle stays
 * in Impl for a later join or detach. The joinable flag records whether that handle may still be
 * used.
 */
#include "platform/sys/thread.h"

#include <pthread.h>

#include <cstring>
#include <exception>

#include "platform/sys/fatal.h"
#include "platform/sys/log.h"

namespace sys {

struct Thread::Impl {
  pthread_t handle{};
  bool joinable = false;
};

namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

void* thread_entry(void* raw) {
  std::unique_ptr<Start> start(static_cast<Start*>(raw));
  if (!start->name.empty()) {
    // Linux limits thread names to 15 bytes.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  }
  run_guarded(start->name.empty() ? "thread" : start->name, start->body);
  return nullptr;
}

}  // namespace

Thread::Thread(Thread&&) noexcept = default;
Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // Joins the thread held so far before its Impl is replaced, as the handle would be lost with
    // it; this blocks until that body ends.
    join();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Thread::~Thread() { join(); }

bool Thread::joinable() const { return impl_ && impl_->joinable; }

void Thread::join() {
  if (!joinable()) return;
  pthread_join(impl_->handle, nullptr);
  // Cleared because POSIX leaves a second join of the same handle undefined, and the destructor
  // calls join() again.
  impl_->joinable = false;
}

void Thread::detach() {
  if (!joinable()) return;
  pthread_detach(impl_->handle);
  impl_->joinable = false;
}

std::expected<Thread, std::string> spawn_thread(ThreadOptions options, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (options.stack_size != 0) {
    if (int rc = pthread_attr_setstacksize(&attr, options.stack_size); rc != 0) {
      pthread_attr_destroy(&attr);
      return std::unexpected(std::string(std::strerror(rc)));
    }
  }
  auto start = std::make_unique<Start>(Start{options.name, std::move(body)});
  Thread thread;
  thread.impl_ = std::make_unique<Thread::Impl>();
  int rc = pthread_create(&thread.impl_->handle, &attr, thread_entry, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  // The new thread owns Start from here and may already have deleted it; release() touches just
  // the pointer. On the failure return above, `start` still frees it.
  start.release();
  thread.impl_->joinable = true;
  return thread;
}

bool run_guarded(const std::string& where, const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    err_line(where + ": " + e.what());
  } catch (...) {
    err_line(where + ": unknown failure");
  }
  return false;
}

}  // namespace sys
