#include "platform/sys/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/sys/fatal.h"
#include "platform/sys/thread.h"

extern char** environ;

namespace sys {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// A pipe whose both ends are close-on-exec and never 0, 1 or 2 (which a parent started with
// closed standard streams could otherwise hand out, and which the child's dup2 must not alias).
std::expected<std::pair<FileDescriptor, FileDescriptor>, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
  FileDescriptor ends[2] = {FileDescriptor(fds[0]), FileDescriptor(fds[1])};
  for (auto& end : ends) {
    if (end.get() > 2) continue;
    int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return std::unexpected(errno_text(errno));
    end = FileDescriptor(moved);
  }
  return std::pair{std::move(ends[0]), std::move(ends[1])};
}

bool set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

ExitStatus to_status(int raw) {
  if (WIFEXITED(raw)) return {true, WEXITSTATUS(raw)};
  return {false, WIFSIGNALED(raw) ? WTERMSIG(raw) : 0};
}

// Blocks SIGPIPE on the calling thread for its lifetime, and swallows a SIGPIPE that a write
// raised meanwhile, so that writing to a pipe whose reader is gone is just an EPIPE error.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      timespec zero{0, 0};
      while (sigtimedwait(&pipe_only, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_;
  bool was_pending_ = false;
};

// Waits until `fd` is ready for `events` or `stop` is raised. False when stopped or poll failed.
enum class Wait { Ready, Stopped, Failed };
Wait wait_for(int fd, short events, const StopSignal& stop) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {stop.fd(), POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Wait::Failed;
    }
    if (fds[0].revents != 0) return Wait::Ready;
    if (fds[1].revents != 0) return Wait::Stopped;
  }
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FileDescriptor::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

StopSignal::StopSignal() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!event_.valid()) throw FatalError("cannot create an event descriptor: " + errno_text(errno));
}

void StopSignal::raise() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(event_.get(), &one, sizeof one);
}

std::expected<Child, std::string> Child::spawn(const ChildSpec& spec) {
  auto in = make_pipe();
  if (!in) return std::unexpected(in.error());
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  // The child reports here why it could not run the program; the pipe closes on a good exec.
  auto report = make_pipe();
  if (!report) return std::unexpected(report.error());
  auto& [in_read, in_write] = *in;
  auto& [out_read, out_write] = *out;
  auto& [report_read, report_write] = *report;
  if (!set_nonblocking(in_write.get()) || !set_nonblocking(out_read.get())) {
    return std::unexpected(errno_text(errno));
  }

  std::vector<std::string> args;
  args.push_back(spec.program.string());
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_entries;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : spec.env) replaced = replaced || key == name;
    if (!replaced) env_entries.emplace_back(entry);
  }
  for (const auto& [key, value] : spec.env) env_entries.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t parent = ::getpid();
  const bool end_with_program = spec.with_program == WithProgram::End;
  const int fd_in = in_read.get(), fd_out = out_write.get(), fd_report = report_write.get();

  // No handler of this process may run in the child between the fork and the exec.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child: only async-signal-safe calls until the exec.
    auto fail = [fd_report] {
      int err = errno;
      [[maybe_unused]] auto n = ::write(fd_report, &err, sizeof err);
      ::_exit(127);
    };
    // A group of its own, so that killing it also ends what it started.
    if (::setpgid(0, 0) != 0) fail();
    if (end_with_program) {
      // Linux sends this when the thread that forked ends; that thread waits below until the
      // exec, and the program dying before this line shows as a different parent.
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
      if (::getppid() != parent) ::_exit(127);
    }
    if (::dup2(fd_in, 0) < 0 || ::dup2(fd_out, 1) < 0) fail();
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || (null != 2 && ::dup2(null, 2) < 0)) fail();
    // Descriptors opened elsewhere in the process without close-on-exec (by libraries, or by
    // another thread between its open and fcntl) stay out of the child; only the report pipe,
    // moved to 3, stays until the exec closes it.
    int report_fd = fd_report;
    if (report_fd != 3) {
      report_fd = ::dup3(fd_report, 3, O_CLOEXEC);
      if (report_fd < 0) fail();
    }
    ::closefrom(4);
    struct sigaction action {};
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &action) != 0) continue;
      // Handlers end at the exec anyway; SIGPIPE may be ignored here and gets its usual behaviour.
      bool handler = (action.sa_flags & SA_SIGINFO) != 0 ||
                     (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
      if (handler || sig == SIGPIPE) {
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        ::sigaction(sig, &defaults, nullptr);
      }
    }
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    int err = errno;
    [[maybe_unused]] auto n = ::write(report_fd, &err, sizeof err);
    ::_exit(127);
  }
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return std::unexpected(errno_text(fork_error));

  report_write.reset();
  int child_error = 0;
  ssize_t got;
  while ((got = ::read(report_read.get(), &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  if (got != 0) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(errno_text(got == sizeof child_error ? child_error : EIO));
  }

  Child child;
  child.pid_ = pid;
  child.after_exit_ = spec.after_exit;
  child.stdin_ = std::move(in_write);
  child.stdout_ = std::move(out_read);
  return child;  // the child's ends close here, so end-of-file reaches each side
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      after_exit_(other.after_exit_),
      status_(other.status_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)) {}

Child::~Child() {
  if (pid_ > 0 && !status_) {
    kill();
    (void)wait();
  }
}

std::expected<std::optional<ExitStatus>, std::string> Child::try_wait() {
  if (status_) return status_;
  for (;;) {
    siginfo_t info{};
    // Looked at without reaping: while the child is a zombie its id, and so its group's id,
    // cannot be taken by another process, which makes ending the group safe.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (info.si_pid == 0) return std::optional<ExitStatus>{};
    return std::optional<ExitStatus>(reap());
  }
}

ExitStatus Child::reap() {
  if (after_exit_ == AfterExit::EndGroup) ::kill(-pid_, SIGKILL);
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  status_ = to_status(raw);
  return *status_;
}

bool Child::kill() {
  // Once reaped, the id may belong to somebody else.
  if (pid_ <= 0 || status_) return false;
  if (::kill(-pid_, SIGKILL) == 0) return true;
  return ::kill(pid_, SIGKILL) == 0;
}

std::expected<ExitStatus, std::string> Child::wait() {
  if (status_) return *status_;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) return reap();
    if (errno != EINTR) return std::unexpected(errno_text(errno));
  }
}

bool write_all_and_close(FileDescriptor pipe, std::string_view data, const StopSignal& stop) {
  SigpipeGuard guard;
  std::size_t done = 0;
  while (done < data.size()) {
    std::size_t chunk = std::min<std::size_t>(data.size() - done, 64 * 1024);
    ssize_t n = ::write(pipe.get(), data.data() + done, chunk);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    if (wait_for(pipe.get(), POLLOUT, stop) != Wait::Ready) return false;
  }
  pipe.reset();
  return true;
}

std::expected<std::string, ReadError> read_bounded(FileDescriptor pipe, std::size_t limit, const StopSignal& stop) {
  std::string out;
  char buffer[64 * 1024];
  bool stopped = false;
  for (;;) {
    ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
    if (n > 0) {
      if (out.size() + static_cast<std::size_t>(n) > limit) return std::unexpected(ReadError::TooLarge);
      out.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return out;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return std::unexpected(ReadError::Failed);
    // Nothing buffered. After a stop, what was buffered is all the output there will be.
    if (stopped) return out;
    switch (wait_for(pipe.get(), POLLIN, stop)) {
      case Wait::Ready:
        break;
      case Wait::Stopped:
        stopped = true;
        break;
      case Wait::Failed:
        return std::unexpected(ReadError::Failed);
    }
  }
}

RunOutcome run_child(const ChildSpec& spec, std::string_view input, const RunLimits& limits, Clock& clock) {
  RunOutcome outcome;
  auto child = Child::spawn(spec);
  if (!child) return outcome;
  outcome.started = true;

  StopSignal stop;
  FileDescriptor in = child->take_stdin();
  FileDescriptor out = child->take_stdout();
  bool written = false;
  std::expected<std::string, ReadError> read = std::unexpected(ReadError::Failed);

  auto abandon = [&](const std::string& what) {
    child->kill();
    (void)child->wait();
    stop.raise();
    return FatalError("cannot start the " + what + " thread of a child process");
  };
  auto writer = spawn_thread({}, [&] { written = write_all_and_close(std::move(in), input, stop); });
  if (!writer) throw abandon("input");
  auto reader = spawn_thread({}, [&] { read = read_bounded(std::move(out), limits.max_output, stop); });
  if (!reader) {
    auto error = abandon("output");
    writer->join();
    throw error;
  }

  const Instant start = clock.now();
  for (;;) {
    auto status = child->try_wait();
    if (status && *status) {
      outcome.status = **status;
      break;
    }
    bool over = clock.now() - start >= limits.time_limit;
    if (!status || over) {
      outcome.timed_out = over && status.has_value();
      child->kill();
      (void)child->wait();
      break;
    }
    clock.sleep_for(limits.poll_interval);
  }

  // The child is gone; a descendant that kept a pipe end open must not hold the threads.
  stop.raise();
  writer->join();
  reader->join();
  outcome.input_written = written;
  if (read) outcome.output = std::move(*read);
  return outcome;
}

}  // namespace sys
