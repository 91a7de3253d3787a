#include "platform/sys/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace sys {
namespace {

using namespace std::chrono_literals;

ChildSpec shell(std::string script) { return {"/bin/sh", {"-c", std::move(script)}, {}}; }

// Gone, or a zombie nobody has reaped yet: either way it runs no more. Looked at every 10 ms,
// `attempts` times.
bool gone(pid_t pid, int attempts = 200) {
  for (int i = 0; i < attempts; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string fields;
    std::getline(stat, fields);
    auto close = fields.rfind(')');
    if (close != std::string::npos && close + 2 < fields.size() && fields[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

pid_t pid_in(const std::string& text) { return static_cast<pid_t>(std::atoi(text.c_str())); }

TEST(RunChild, FeedsInputReadsOutputWithExtraEnvironmentAndNoStderr) {
  // The override must beat a variable of the same name that the child would inherit.
  ASSERT_EQ(::setenv("VUVO_A", "inherited", 1), 0);
  ChildSpec spec = shell("cat; printf '%s|%s|%s\\n' \"$VUVO_A\" \"$1\" \"$(env | grep -c '^VUVO_A=')\"; echo noise >&2");
  spec.args.push_back("arg0");
  spec.args.push_back("first arg");
  spec.env = {{"VUVO_A", "set"}, {"PATH", "/usr/bin:/bin"}};
  auto outcome = run_child(spec, "hello\n", {}, real_clock());
  ::unsetenv("VUVO_A");
  EXPECT_TRUE(outcome.succeeded());
  EXPECT_EQ(outcome.output, "hello\nset|first arg|1\n");
}

TEST(RunChild, ChildGetsNoDescriptorOfTheParentBeyondItsStandardStreams) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaked, 3);
  auto outcome = run_child(shell("[ -e /proc/self/fd/" + std::to_string(leaked) + " ] && echo open || echo closed"),
                           "", {}, real_clock());
  ::close(leaked);
  EXPECT_EQ(outcome.output, "closed\n");
}

TEST(RunChild, WhatAChildLeftRunningEndsWithItUnlessItsSettingsLeaveIt) {
  for (AfterExit after : {AfterExit::EndGroup, AfterExit::LeaveGroup}) {
    ChildSpec spec = shell("sleep 30 >/dev/null 2>&1 & echo $!");
    spec.after_exit = after;
    auto outcome = run_child(spec, "", {}, real_clock());
    ASSERT_TRUE(outcome.succeeded());
    const pid_t descendant = pid_in(*outcome.output);
    ASSERT_GT(descendant, 0);
    if (after == AfterExit::EndGroup) {
      EXPECT_TRUE(gone(descendant)) << "a normal exit left its background process running";
    } else {
      EXPECT_EQ(::kill(descendant, 0), 0) << "the group was ended although the child's settings leave it";
      ::kill(descendant, SIGKILL);
    }
  }
}

TEST(RunChild, ReportsExitCodeAndUnstartableProgram) {
  auto failed = run_child(shell("cat >/dev/null; echo partial; exit 3"), "x", {}, real_clock());
  ASSERT_TRUE(failed.status);
  EXPECT_TRUE(failed.status->exited);
  EXPECT_EQ(failed.status->code, 3);
  EXPECT_EQ(failed.output, "partial\n");
  EXPECT_FALSE(failed.succeeded());

  auto missing = run_child({"/nonexistent/engine", {}, {}}, "x", {}, real_clock());
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.succeeded());
}

// Virtual time that stands still until the child has reported its descendant, so the kill at
// the limit cannot land before there is a descendant to kill.
class ClockWaitingForReport final : public Clock {
 public:
  explicit ClockWaitingForReport(std::filesystem::path report) : report_(std::move(report)) {}
  Instant now() override { return clock_.now(); }
  WallTime wall_now() override { return clock_.wall_now(); }
  void sleep_for(Duration d) override {
    for (int i = 0; i < 500 && !reported(); ++i) std::this_thread::sleep_for(10ms);
    clock_.sleep_for(d);
  }
  Duration elapsed() { return clock_.elapsed(); }

 private:
  bool reported() {
    std::error_code ec;
    return std::filesystem::file_size(report_, ec) > 0 && !ec;
  }
  std::filesystem::path report_;
  VirtualClock clock_;
};

TEST(RunChild, KillsAHangingChildAndItsDescendantsAtTheLimit) {
  // The shell's `sleep` inherits both pipes; the run must end anyway, and the `sleep` with it.
  char pattern[] = "/tmp/vuvo-process-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  const auto report = dir / "descendant";
  ClockWaitingForReport clock(report);
  auto real_start = std::chrono::steady_clock::now();
  auto outcome = run_child(shell("sleep 30 & echo $! > " + report.string() + "; wait; echo late"), "x", {}, clock);
  std::ifstream in(report);
  std::string reported;
  std::getline(in, reported);
  std::filesystem::remove_all(dir);
  ASSERT_GT(pid_in(reported), 0);
  EXPECT_TRUE(gone(pid_in(reported))) << "the descendant outlived the kill at the limit";
  EXPECT_TRUE(outcome.timed_out);
  EXPECT_FALSE(outcome.status);
  EXPECT_FALSE(outcome.succeeded());
  EXPECT_GE(clock.elapsed(), 5s);
  EXPECT_LT(clock.elapsed(), 5s + 40ms);
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, 3s);
}

TEST(RunChild, OutputLimitIsInclusive) {
  struct Case {
    int bytes;
    bool kept;
  } cases[] = {{1000, true}, {1001, false}, {300000, false}};
  for (auto c : cases) {
    RunLimits limits;
    limits.max_output = 1000;
    auto outcome = run_child(shell("head -c " + std::to_string(c.bytes) + " /dev/zero"), "", limits, real_clock());
    EXPECT_EQ(outcome.output.has_value(), c.kept) << c.bytes;
    if (c.kept) {
      EXPECT_EQ(outcome.output->size(), 1000u);
    }
    // An over-long writer is not left blocked until the time limit.
    EXPECT_FALSE(outcome.timed_out) << c.bytes;
  }
}

TEST(RunChild, ChildThatIgnoresItsInputFailsTheWriterWithoutSigpipe) {
  std::string big(4 * 1024 * 1024, 'a');
  auto outcome = run_child(shell("exit 0"), big, {}, real_clock());
  ASSERT_TRUE(outcome.status);
  EXPECT_TRUE(outcome.status->success());
  EXPECT_FALSE(outcome.input_written);
  EXPECT_FALSE(outcome.succeeded());
}

TEST(Child, EndsWithAKilledProgramOnlyWhenItsSpecSaysSo) {
  char pattern[] = "/tmp/vuvo-process-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  for (WithProgram with : {WithProgram::End, WithProgram::Outlive}) {
    std::filesystem::remove(dir / "go");
    std::filesystem::remove(dir / "alive");
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    // A stand-in for the program: starts the child, says its id and waits to be killed.
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      // The child answers "alive" once told to, so that a kill still on its way cannot pass for life.
      ChildSpec spec = shell("while [ ! -e \"$1/go\" ]; do sleep 0.01; done; : > \"$1/alive\"; exec sleep 30");
      spec.args.insert(spec.args.end(), {"sh", dir.string()});
      spec.with_program = with;
      auto child = Child::spawn(spec);
      pid_t pid = child ? child->pid() : -1;
      [[maybe_unused]] auto n = ::write(report[1], &pid, sizeof pid);
      ::sleep(30);  // a bound in case the test itself cannot kill it
      ::_exit(0);
    }
    ::close(report[1]);
    pid_t child = -1;
    const auto n = ::read(report[0], &child, sizeof child);
    ::close(report[0]);
    ::kill(program, SIGKILL);
    int raw = 0;
    ::waitpid(program, &raw, 0);
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof child));
    ASSERT_GT(child, 0);
    // The bounds (10 s) only allow for a loaded machine.
    if (with == WithProgram::End) {
      EXPECT_TRUE(gone(child, 1000)) << "the child outlived the killed program";
    } else {
      std::ofstream(dir / "go").close();
      bool alive = false;
      for (int i = 0; i < 1000 && !alive; ++i) {
        alive = std::filesystem::exists(dir / "alive");
        if (!alive) std::this_thread::sleep_for(10ms);
      }
      EXPECT_TRUE(alive) << "a child meant to outlive the program ended with it";
    }
    ::kill(-child, SIGKILL);
  }
  std::filesystem::remove_all(dir);
}

TEST(Child, PipesAreNotInheritedByLaterChildren) {
  // If the second child inherited the first one's stdin write end, `cat` would never see the
  // end of its input.
  auto first = Child::spawn({"/bin/cat", {}, {}});
  ASSERT_TRUE(first);
  auto second = Child::spawn({"/bin/sleep", {"30"}, {}});
  ASSERT_TRUE(second);
  first->take_stdin().reset();
  std::optional<ExitStatus> status;
  for (int i = 0; i < 200 && !status; ++i) {
    auto polled = first->try_wait();
    ASSERT_TRUE(polled);
    status = *polled;
    if (!status) real_clock().sleep_for(10ms);
  }
  ASSERT_TRUE(status) << "cat did not see the end of its input";
  EXPECT_TRUE(status->success());

  EXPECT_TRUE(second->kill());
  auto killed = second->wait();
  ASSERT_TRUE(killed);
  EXPECT_FALSE(killed->exited);
  EXPECT_EQ(killed->code, SIGKILL);
  EXPECT_FALSE(second->kill()) << "a reaped child must not be signalled again";
}

}  // namespace
}  // namespace sys
