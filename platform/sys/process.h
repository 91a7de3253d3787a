// Child processes with piped standard input and output: start one, feed its input and collect
// its output on threads of their own, poll it against a time limit and kill it.
//
// The child gets the parent's environment plus the given variables, standard error goes to the
// null device, no other descriptor of the parent, and it starts in a process group of its own so
// that killing it also ends what it started (a shell script's `sleep` must not keep the output
// pipe open); the group is also ended when the child itself exits, unless its ChildSpec leaves it to
// run (an opener whose whole point is a program that outlives it). A child whose work is of no
// use without this program can be made to end with it, even when the program is killed. Every
// pipe end is close-on-exec, so overlapping runs never leak each other's pipes into their
// children; a write to a closed pipe fails with EPIPE instead of raising SIGPIPE.
//
// Thread-safety: a Child belongs to one thread; its two pipe ends may be handed to other
// threads (that is what run_child does). StopSignal may be raised from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sys/clock.h"

namespace sys {

// An owned file descriptor; closed when dropped.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// Wakes pipe writers and readers that wait on a child which is gone: after the child ended, a
// grandchild may still hold the other end of a pipe open, and nobody must wait for it.
class StopSignal {
 public:
  StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  void raise();
  int fd() const { return event_.get(); }

 private:
  FileDescriptor event_;
};

// What becomes of the child's process group once the child has exited.
enum class AfterExit {
  EndGroup,    // whatever it left running in its group is killed
  LeaveGroup,  // what it started keeps running
};

// What becomes of the child when this program ends, however it ends (also by SIGKILL).
//
// End is the parent-death signal of Linux, which follows the *thread* that started the child: the
// child is killed as soon as that thread ends, even while the program runs on. So a child started
// with End is waited for on the thread that started it, as run_child does.
enum class WithProgram {
  Outlive,  // it runs on (an opener whose browser is the point)
  End,      // it is killed with the program
};

struct ChildSpec {
  std::filesystem::path program;  // run as given, no PATH search
  std::vector<std::string> args;  // after the program's own name
  // Variables set (or replaced) in the inherited environment.
  std::vector<std::pair<std::string, std::string>> env;
  AfterExit after_exit = AfterExit::EndGroup;
  WithProgram with_program = WithProgram::Outlive;
};

struct ExitStatus {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // exit code when `exited`, else the signal number
  bool success() const { return exited && code == 0; }
};

class Child {
 public:
  // Starts the child; the error is the system's text (also when the program cannot be run).
  static std::expected<Child, std::string> spawn(const ChildSpec& spec);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child();  // kills and reaps a child that is still running

  pid_t pid() const { return pid_; }
  // The write end of the child's standard input and the read end of its standard output,
  // non-blocking. Each can be taken once.
  FileDescriptor take_stdin() { return std::move(stdin_); }
  FileDescriptor take_stdout() { return std::move(stdout_); }

  // Nothing while it runs; its status once it has ended; the error when asking fails.
  std::expected<std::optional<ExitStatus>, std::string> try_wait();
  // Kills the child's process group; false when it had already been reaped or the signal failed.
  bool kill();
  // Blocks until the child ends.
  std::expected<ExitStatus, std::string> wait();
  // Lets go of a running child without ending it: it runs on, and is never reaped by us (the
  // program is ending, or nobody will ask for its status).
  void release() { pid_ = -1; }

 private:
  Child() = default;
  // Ends the group as the ChildSpec says, then reaps the exited child.
  ExitStatus reap();
  pid_t pid_ = -1;
  AfterExit after_exit_ = AfterExit::EndGroup;
  std::optional<ExitStatus> status_;
  FileDescriptor stdin_;
  FileDescriptor stdout_;
};

// Writes all of `data` to a non-blocking pipe and closes it. False on a write error (EPIPE when
// the reader is gone) or when `stop` is raised before everything was written.
bool write_all_and_close(FileDescriptor pipe, std::string_view data, const StopSignal& stop);

enum class ReadError { Failed, TooLarge };

// Reads a non-blocking pipe to its end, keeping at most `limit` bytes: more than that is
// TooLarge, and the pipe is closed at once so the writer is not left blocked. When `stop` is
// raised, what is already buffered is still read and counts as the whole output.
std::expected<std::string, ReadError> read_bounded(FileDescriptor pipe, std::size_t limit, const StopSignal& stop);

struct RunLimits {
  Duration time_limit = std::chrono::seconds(5);
  Duration poll_interval = std::chrono::milliseconds(20);
  std::size_t max_output = 4 * 1024 * 1024;
};

struct RunOutcome {
  bool started = false;
  std::optional<ExitStatus> status;  // nothing when killed at the limit or polling failed
  bool timed_out = false;
  bool input_written = false;
  std::optional<std::string> output;  // nothing on a read error or an output over the limit

  // Exited with code 0 within the limit, took all of its input and gave its whole output.
  bool succeeded() const { return status && status->success() && input_written && output.has_value(); }
};

// Starts the child, writes `input` to it and reads its output on two threads of their own, and
// polls it every `poll_interval` on `clock`; at `time_limit` (or when polling fails) it is killed.
// Returns once the child and both threads have ended. Throws FatalError when a thread cannot start.
RunOutcome run_child(const ChildSpec& spec, std::string_view input, const RunLimits& limits, Clock& clock);

}  // namespace sys
