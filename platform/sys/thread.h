// Named threads with a chosen stack size. The body runs inside a guard that turns a
// sys::FatalError (or any escaping exception) into one line on the error stream and ends
// only that thread.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace sys {

struct ThreadOptions {
  std::string name;          // empty: unnamed
  std::size_t stack_size = 0;  // 0: the system's default
};

class Thread {
 public:
  Thread() = default;
  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) noexcept;
  ~Thread();  // joins when still joinable: a thread never outlives its owner by accident

  bool joinable() const;
  void join();
  // Only for a test tool's thread that blocks where nothing can stop it; program code owns and
  // joins its threads (or runs them as sys::Workers).
  void detach();

 private:
  friend std::expected<Thread, std::string> spawn_thread(ThreadOptions, std::function<void()>);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Starts `body` on a new thread; the error is the system's text when it cannot start.
std::expected<Thread, std::string> spawn_thread(ThreadOptions options, std::function<void()> body);

// Runs `body`, catching everything that escapes: one line on the error stream. Returns false
// when the body failed. Used at the top of every thread and task.
bool run_guarded(const std::string& where, const std::function<void()>& body);

}  // namespace sys
