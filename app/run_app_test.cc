/*
 * Runs run_app against a headless backend and checks what it assembles, how it shuts down and how
 * start-up fails. A run that reaches the event loop blocks, so it gets a thread of its own; the
 * backend's on_build callback passes the harness back through a HarnessSlot, and the test waits
 * for the loop, drives the harness, requests an exit and joins before it reads the exit code. Runs
 * that end before the loop are called directly on the test's thread. The configuration folder, the
 * error sink, the workers and the async runtime belong to the whole process, so a run has to be
 * over before the fixture is torn down.
 */
#include "app/run_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "core/app_state.h"
#include "core/runtime.h"
#include "inline/control.h"
#include "inline/state.h"
#include "platform/shell/headless/headless.h"
#include "platform/sys/log.h"
#include "platform/sys/workers.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The identifier carries the process id, so repeated runs within one test process share it while
// test processes running side by side differ.
shell::Context small_context() {
  shell::Context c;
  c.product_name = "Vuvodidizo";
  c.identifier = "test.run-app." + std::to_string(::getpid());
  c.deep_link_schemes = {"vantorelie"};
  for (const char* label : {"main", "setup", "selection-hint", "updates"}) c.windows.push_back({.label = label});
  return c;
}

// Files and sizes below a folder, to show that nothing was touched.
std::map<std::string, std::uintmax_t> snapshot(const fs::path& dir) {
  std::map<std::string, std::uintmax_t> out;
  std::error_code ec;
  // A folder that does not exist yet gives an empty map, not an exception.
  if (!fs::exists(dir, ec)) return out;
  for (auto& entry : fs::recursive_directory_iterator(dir)) {
    // Directories are recorded with size 0, so a new empty folder changes the snapshot too.
    out[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
  }
  return out;
}

// The harness of an application being built on another thread.
class HarnessSlot {
 public:
  void put(std::shared_ptr<shell::headless::Harness> h) {
    std::lock_guard lock(mutex_);
    harness_ = std::move(h);
    cv_.notify_all();
  }
  std::shared_ptr<shell::headless::Harness> wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers a harness that was put before the wait began as well as spurious
    // wake-ups. After 30 seconds without one the result is null, which is why callers assert the
    // pointer before using it.
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return harness_ != nullptr; });
    return harness_;
  }
  // Does not wait, so it suits runs where run_app has already returned; null then means that the
  // backend never built an application.
  std::shared_ptr<shell::headless::Harness> peek() {
    std::lock_guard lock(mutex_);
    return harness_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::shared_ptr<shell::headless::Harness> harness_;
};

class RunAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = fs::temp_directory_path() / ("vuvo-run-app-" + std::to_string(::getpid()));
    // Clears whatever an earlier process with the same id may have left behind.
    fs::remove_all(config_);
    fs::create_directories(config_);
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    // run_app also reports errors from its context thread, so the sink appends under a mutex.
    previous_sink_ = sys::set_err_sink([this](std::string_view line) {
      std::lock_guard lock(lines_mutex_);
      lines_.emplace_back(line);
    });
  }
  void TearDown() override {
    // The sink captures this fixture and must be gone before the fixture is destroyed.
    sys::set_err_sink(previous_sink_);
    inline_::testing::replace_runtime_sender(nullptr);
    fs::remove_all(config_);
  }

  // The build callback keeps the raw slot pointer, so the slot must outlive the run.
  RunOptions options(HarnessSlot* slot) {
    RunOptions o;
    shell::headless::Options headless;
    headless.on_build = [slot](auto h) { slot->put(h); };
    o.backend = shell::headless::backend_factory(headless);
    o.make_context = small_context;
    return o;
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(lines_mutex_);
    return lines_;
  }

  fs::path config_;
  sys::LineSink previous_sink_;
  std::mutex lines_mutex_;
  std::vector<std::string> lines_;
};

TEST_F(RunAppTest, AssemblesTheShellAndSendsOneStopOnExitOrRelaunch) {
  for (bool relaunch : {false, true}) {
    inline_::testing::ScopedRuntimeChannel channel;
    HarnessSlot slot;
    std::size_t stack = 0;
    RunOptions o = options(&slot);
    // Records the requested stack size, then starts a real thread so that the run continues
    // normally. The write happens before the application is built, and the slot's mutex makes it
    // visible to the test's thread.
    o.spawn = [&](sys::ThreadOptions t, std::function<void()> body) {
      stack = t.stack_size;
      return sys::spawn_thread(std::move(t), std::move(body));
    };
    int code = -1;
    std::thread loop([&] { code = run_app(std::move(o)); });
    auto h = slot.wait();
    ASSERT_TRUE(h && h->wait_running());
    EXPECT_EQ(stack, 8u * 1024 * 1024);
    using P = shell::Plugin;
    EXPECT_EQ(h->plugins(), (std::vector<P>{P::SingleInstance, P::Clipboard, P::DeepLinks, P::Updater,
                                            P::GlobalShortcuts}));
    // The labels come back in alphabetical order, not in the order small_context lists them.
    EXPECT_THAT(h->window_labels(), ElementsAre("main", "selection-hint", "setup", "updates"));
    EXPECT_FALSE(*h->app().window("main")->is_visible());
    shell::App app = h->app();
    EXPECT_TRUE(app.state<inline_::State>().enabled.load());
    EXPECT_FALSE(app.state<inline_::State>().started.load());
    EXPECT_EQ(app.state<AppState>().hotkey_id.get(), "ctrl_alt_space");
    EXPECT_EQ(h->invoke("main", "no_such_command").get().error(), "Command no_such_command not found");

    if (relaunch) {
      app.restart();
    } else {
      h->request_exit(0);
    }
    loop.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(h->restart_requested(), relaunch);
    // Both ways out must lead to a single message, sent by on_run_event. The size is checked first
    // because next_control takes the message out.
    EXPECT_EQ(channel->size(), 1u);
    EXPECT_EQ(*channel.next_control(), (shell::Json{{"op", "stop"}}));
  }
}

// No runtime channel is installed here, so the stop message of the exit event has no test
// receiver, and run_app must still return 0.
TEST_F(RunAppTest, ExitWithoutAnInlineRuntimeStillEndsCleanly) {
  HarnessSlot slot;
  RunOptions o = options(&slot);
  int code = -1;
  std::thread loop([&] { code = run_app(std::move(o)); });
  auto h = slot.wait();
  ASSERT_TRUE(h && h->wait_running());
  h->request_exit(0);
  loop.join();
  EXPECT_EQ(code, 0);
  auto events = h->run_events();
  EXPECT_EQ(std::count(events.begin(), events.end(), shell::RunEventKind::Exit), 1);
}

TEST_F(RunAppTest, NoWorkerOrTimerOutlivesTheLoop) {
  HarnessSlot slot;
  RunOptions o = options(&slot);
  int code = -1;
  std::thread loop([&] { code = run_app(std::move(o)); });
  auto h = slot.wait();
  ASSERT_TRUE(h && h->wait_running());
  // The selection-hint watcher runs for the life of the program.
  EXPECT_GE(sys::process_workers().running(), 1u);
  // An hour is far beyond the test's duration, so the timer is still pending when the loop ends
  // and shutting down has to discard it, not wait for it.
  async_runtime().after(sys::real_clock(), std::chrono::hours(1), "late", [] { ADD_FAILURE() << "ran after exit"; });
  h->request_exit(0);
  loop.join();
  EXPECT_EQ(code, 0);
  // run_app joins the workers before it returns, so the count is final right after the join and
  // needs no polling.
  EXPECT_EQ(sys::process_workers().running(), 0u);
  EXPECT_EQ(async_runtime().waiting_timers(), 0u);
}

TEST_F(RunAppTest, SecondInstanceHandsOverAndTouchesNothing) {
  HarnessSlot first_slot;
  RunOptions o = options(&first_slot);
  int first_code = -1;
  std::thread loop([&] { first_code = run_app(std::move(o)); });
  auto first = first_slot.wait();
  ASSERT_TRUE(first && first->wait_running());
  // Taken once the first instance is running, so files it wrote while starting belong to the
  // baseline.
  auto before = snapshot(config_);

  HarnessSlot second_slot;
  RunOptions again = options(&second_slot);
  again.args = {"vantorelie://summon"};
  again.cwd = "/work";
  again.program = "/usr/bin/Vantorelie";
  // Safe to call without a thread: a run that has handed over returns 0 before the event loop.
  EXPECT_EQ(run_app(std::move(again)), 0);
  auto second = second_slot.peek();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->handed_over());
  EXPECT_FALSE(second->setup_called());
  EXPECT_TRUE(second->window_labels().empty());
  EXPECT_TRUE(second->tray_ids().empty());
  EXPECT_TRUE(second->registered_shortcuts().empty());
  EXPECT_EQ(snapshot(config_), before);

  first->request_exit(0);
  loop.join();
  EXPECT_EQ(first_code, 0);
  ASSERT_EQ(first->second_launches().size(), 1u);
  // The first instance receives the program path ahead of the arguments, although RunOptions keeps
  // the two apart.
  EXPECT_THAT(first->second_launches()[0].args, ElementsAre("/usr/bin/Vantorelie", "vantorelie://summon"));
  EXPECT_EQ(first->second_launches()[0].cwd, "/work");
}

// The restart markers are taken from the environment before anything runs and decide the
// launch mode: after a relaunch an autostart argument no longer keeps the settings window shut.
TEST_F(RunAppTest, RestartMarkersAreTakenFromTheEnvironmentAndDecideTheLaunch) {
  for (bool relaunched : {false, true}) {
    fs::create_directories(config_ / small_context().identifier);
    // Must exist before the run starts, in the folder named after the identifier that run_app will
    // be given.
    std::ofstream(config_ / small_context().identifier / "onboarded") << "1";
    sys::MemoryEnv env;
    if (relaunched) env.values = {{"VANTORELIE_RELAUNCH", ""}, {"VANTORELIE_UPDATE_RESTART", "1"}};
    HarnessSlot slot;
    RunOptions o = options(&slot);
    o.args = {"--autostart"};
    // RunOptions holds a plain pointer, so env is declared outside the run and outlives it; the
    // real process environment stays untouched.
    o.env = &env;
    int code = -1;
    std::thread loop([&] { code = run_app(std::move(o)); });
    auto h = slot.wait();
    ASSERT_TRUE(h && h->wait_running());
    EXPECT_TRUE(env.values.empty()) << relaunched;
    // With --autostart alone the window stays hidden; with the markers present the same argument
    // leaves it visible.
    EXPECT_EQ(h->window_state("setup")->visible, relaunched);
    h->request_exit(0);
    loop.join();
    EXPECT_EQ(code, 0);
  }
}

TEST_F(RunAppTest, ContextFailuresEndStartUpWithOneLineAndCode101) {
  HarnessSlot slot;
  RunOptions throws = options(&slot);
  // run_app catches this inside the context thread, since an exception leaving a thread's function
  // would terminate the process.
  throws.make_context = []() -> shell::Context { throw std::runtime_error("bad policy"); };
  EXPECT_EQ(run_app(std::move(throws)), 101);
  // Exactly one line is expected here; the later cases look at the last line because the fixture
  // keeps collecting.
  EXPECT_THAT(lines(), ElementsAre("the generated application context failed during its creation: bad policy"));
  EXPECT_FALSE(slot.peek());  // nothing was built

  RunOptions no_thread = options(&slot);
  no_thread.spawn = [](sys::ThreadOptions, std::function<void()>) -> std::expected<sys::Thread, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  };
  EXPECT_EQ(run_app(std::move(no_thread)), 101);
  EXPECT_EQ(lines().back(), "unable to create thread with 8MiB stack: Resource temporarily unavailable");
  EXPECT_FALSE(slot.peek());

  sys::MemoryEnv stuck;
  stuck.values = {{"VANTORELIE_RELAUNCH", "1"}};
  // The refused removal fails while the markers are taken, before the context thread is requested.
  stuck.refuse_removal = true;
  RunOptions no_removal = options(&slot);
  no_removal.env = &stuck;
  EXPECT_EQ(run_app(std::move(no_removal)), 101);
  EXPECT_EQ(lines().back(), "start-up failed: cannot remove VANTORELIE_RELAUNCH");
  EXPECT_FALSE(slot.peek());
}

}  // namespace
}  // namespace app
