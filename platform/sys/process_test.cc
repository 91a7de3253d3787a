#include "platform/sys/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

namespace sys {
namespace {

using namespace std::chrono_literals;

ChildSpec shell(std::string script) { return {"/bin/sh", {"-c", std::move(script)}, {}}; }

TEST(RunChild, FeedsInputReadsOutputWithExtraEnvironmentAndNoStderr) {
  ChildSpec spec = shell("cat; printf '%s|%s\\n' \"$VUVO_A\" \"$1\"; echo noise >&2");
  spec.args.push_back("arg0");
  spec.args.push_back("first arg");
  spec.env = {{"VUVO_A", "set"}, {"PATH", "/usr/bin:/bin"}};
  auto outcome = run_child(spec, "hello\n", {}, real_clock());
  EXPECT_TRUE(outcome.succeeded());
  EXPECT_EQ(outcome.output, "hello\nset|first arg\n");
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

TEST(RunChild, KillsAHangingChildAndItsDescendantsAtTheLimit) {
  // The shell's `sleep` inherits both pipes; the run must end anyway.
  VirtualClock clock;
  auto real_start = std::chrono::steady_clock::now();
  auto outcome = run_child(shell("sleep 30; echo late"), "x", {}, clock);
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
