// The runtime's start on the simulated desktop, and the commands that reach it.
#include "inline/runtime.h"
#include "win_inline/loop.h"

#include <chrono>
#include <thread>

#include "inline/commands.h"
#include "inline/control.h"
#include "inline/test_fixture.h"
#include "platform/desktop/unavailable.h"
#include "platform/sys/log.h"

namespace inline_ {
namespace {

const std::atomic<bool> kCloudOff{false};

// The runtime's lines on the error stream name the platform only where the feature lives.
#ifdef _WIN32
constexpr std::string_view kLinePrefix = "автоподсказки Windows: ";
#else
constexpr std::string_view kLinePrefix = "автоподсказки: ";
#endif

using namespace std::chrono_literals;
using shell::Json;

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 3'000 && !condition(); ++i) std::this_thread::sleep_for(1ms);
  return condition();
}

class RuntimeTest : public testing::InlineAppTest {
 protected:
  void SetUp() override {
    InlineAppTest::SetUp();
    win_inline::install_inline_loop(kCloudOff);
    previous_sink_ = sys::set_err_sink([this](std::string_view line) {
      std::lock_guard lock(lines_mutex_);
      lines_.emplace_back(line);
    });
  }
  void TearDown() override {
    InlineAppTest::TearDown();
    sys::set_err_sink(previous_sink_);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(lines_mutex_);
    return lines_;
  }
  std::shared_ptr<shell::Window> main() { return app_.window("main"); }
  bool published_available() {
    auto published = harness_->payloads("main", "inline-settings-changed");
    return !published.empty() && published.back()["available"] == true;
  }

  sys::LineSink previous_sink_;
  std::mutex lines_mutex_;
  std::vector<std::string> lines_;
};

TEST_F(RuntimeTest, ReadyStartsTheRuntimeOnceWithItsOverlaysAndHooks) {
  EXPECT_EQ(inline_ready(app_, *app_.window("setup")).error(), "Only the generation window can start autocomplete");
  EXPECT_FALSE(state().started.load());

  ASSERT_TRUE(inline_ready(app_, *main()));
  ASSERT_TRUE(eventually([&] { return published_available(); }));
  EXPECT_TRUE(state().available.load());
  EXPECT_EQ(app::read_setting(app_, "inline-runtime.json"),
            R"({"enabled":true,"debug":false,"available":true,"started":true})");
  auto ghost = harness_->window_state("inline-ghost");
  ASSERT_TRUE(ghost);
  EXPECT_TRUE(ghost->ignore_cursor_events);
  EXPECT_FALSE(ghost->visible);
  EXPECT_FALSE(app_.window("inline-ghost")->config().focusable);
  EXPECT_TRUE(app_.window("inline-ghost")->config().override_redirect);
  auto debug = harness_->window_state("inline-debug");
  ASSERT_TRUE(debug);
  EXPECT_EQ(debug->min_size, (shell::LogicalSize{420, 380}));
  EXPECT_DOUBLE_EQ(debug->opacity, 210.0 / 255.0);  // the application under it shows through
  EXPECT_EQ(app_.window("inline-debug")->config().title, "Vuvodidizo - автоподсказки");
  // Its page costs the web process memory from start unless it loads when first shown.
  EXPECT_TRUE(app_.window("inline-debug")->config().load_when_shown);

  RuntimeChannel* first = runtime_sender();
  ASSERT_TRUE(inline_ready(app_, *main()));  // a second call changes nothing
  EXPECT_EQ(runtime_sender(), first);
  EXPECT_TRUE(lines().empty()) << lines().front();
}

TEST_F(RuntimeTest, TheInstalledHooksTakeTheAcceptingKeyFromTheApplication) {
  ASSERT_TRUE(inline_ready(app_, *main()));
  ASSERT_TRUE(eventually([&] { return published_available(); }));
  auto window = sim_.open_window({.pid = sim_.start_process({.image_path = "C:\\Apps\\Notes.exe"})});
  sim_.activate(window);
  target_window.store(static_cast<std::uintptr_t>(window));
  suggestion_ready.store(true);
  const auto queued = accepts_queued.load();
  sim_.input().tap({desktop::vk::Tab});
  EXPECT_TRUE(sim_.input().delivered().empty());
  EXPECT_EQ(accepts_queued.load(), queued + 1);
  target_window.store(0);
  accept_in_flight.store(false);
  swallowed_keys.store(0);
}

TEST_F(RuntimeTest, CommandsReachTheRunningRuntime) {
  ASSERT_TRUE(inline_ready(app_, *main()));
  ASSERT_TRUE(eventually([&] { return published_available(); }));

  toggle_inline_debug(app_);
  ASSERT_TRUE(eventually([&] { return state().debug.load(); }));
  EXPECT_TRUE(eventually([&] { return harness_->window_state("inline-debug")->visible; }));
  inline_control(app_, Json{{"op", "debug-hide"}});
  ASSERT_TRUE(eventually([&] { return !state().debug.load(); }));
  EXPECT_FALSE(harness_->window_state("inline-debug")->visible);

  // A shown ghost goes away on a retry or an invalidation.
  ASSERT_TRUE(app_.window("inline-ghost")->show());
  suggestion_ready.store(true);
  retry_inline(app_);
  EXPECT_FALSE(suggestion_ready.load());
  EXPECT_TRUE(eventually([&] { return !harness_->window_state("inline-ghost")->visible; }));
  ASSERT_TRUE(app_.window("inline-ghost")->show());
  invalidate_inline(app_);
  EXPECT_TRUE(eventually([&] { return !harness_->window_state("inline-ghost")->visible; }));

  auto kind = [&] {
    auto notice = inline_user_status(app_);
    return notice ? notice->kind : "";
  };
  EXPECT_TRUE(eventually([&] { return kind() == "idle"; }));
  set_inline_enabled(app_, false);
  EXPECT_TRUE(eventually([&] { return kind() == "disabled"; }));
  EXPECT_TRUE(eventually([&] { return runtime_sender()->size() == 0; }));  // all taken
}

TEST_F(RuntimeTest, HooksThatCannotBeInstalledLeaveTheRuntimeUnavailable) {
  sim_.input().refuse_hooks(true);
  ASSERT_TRUE(inline_ready(app_, *main()));
  ASSERT_TRUE(eventually([&] { return !harness_->payloads("main", "inline-settings-changed").empty(); }));
  EXPECT_FALSE(state().available.load());
  EXPECT_TRUE(state().started.load());
  EXPECT_TRUE(eventually([&] { return state().notice.get().has_value(); }));
  EXPECT_EQ(state().notice.get()->title, "Не удалось запустить обработку клавиш");
}

// A desktop that can never show the runtime a field of another application.
struct Unhostable {
  const char* name;
  bool backend = true;
  bool automation_tree = false;
  bool hooks = false;
  const char* line;
  friend void PrintTo(const Unhostable& u, std::ostream* os) { *os << u.name; }
};

class UnhostableDesktopTest : public RuntimeTest, public ::testing::WithParamInterface<Unhostable> {};

TEST_P(UnhostableDesktopTest, EndsTheRuntimeAtOnceAndSaysSo) {
  const Unhostable& c = GetParam();
  desktop::UnavailableDesktop none("no desktop backend here");
  std::optional<desktop::ScopedDesktop> scoped;
  if (!c.backend) scoped.emplace(none);
  sim_.set_automation_tree(c.automation_tree);
  sim_.input().refuse_hooks(!c.hooks);

  ASSERT_TRUE(inline_ready(app_, *main()));
  ASSERT_TRUE(eventually([&] { return runtime_sender()->closed(); })) << "the loop ended instead of spinning";
  EXPECT_FALSE(state().available.load());
  EXPECT_EQ(app::read_setting(app_, "inline-runtime.json"),
            R"({"enabled":true,"debug":false,"available":false,"started":true})");
  const auto notice = state().notice.get();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->kind, "unavailable");
  EXPECT_EQ(notice->title, "Автоподсказки недоступны на этом рабочем столе");
  EXPECT_FALSE(notice->retry);
  const auto status = app::read_setting(app_, "inline-status.json");
  ASSERT_TRUE(status);
  EXPECT_EQ(Json::parse(*status)["status"], "Автоподсказки недоступны на этом рабочем столе");
  EXPECT_EQ(lines(), std::vector<std::string>{std::string(kLinePrefix) + c.line});
  invalidate_inline(app_);  // dropped, no failure
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, UnhostableDesktopTest,
    ::testing::Values(
        Unhostable{.name = "NoBackend", .backend = false, .line = "no desktop backend here"},
        Unhostable{.name = "NoAutomationTreeNorHooks",
                   .line = "this desktop has no automation tree to find the focused field in and no keyboard and "
                           "mouse hooks"},
        Unhostable{.name = "NoAutomationTree",
                   .hooks = true,
                   .line = "this desktop has no automation tree to find the focused field in"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(RuntimeTest, AStartThatFailsIsRememberedAndAnsweredAgain) {
  // The sending slot was filled by someone else: this start cannot own the channel.
  testing::ScopedRuntimeChannel taken;
  EXPECT_EQ(inline_ready(app_, *main()).error(), "Inline runtime already initialized");
  EXPECT_TRUE(state().started.load());
  EXPECT_EQ(inline_ready(app_, *main()).error(), "Inline runtime already initialized");
  EXPECT_FALSE(harness_->window_state("inline-ghost"));
}

TEST_F(RuntimeTest, AnOverlayThatCannotBeBuiltEndsTheRuntimeAndClosesItsChannel) {
  ASSERT_TRUE(app_.create_window(shell::WindowConfig{.label = "inline-ghost"}));  // the label is taken
  ASSERT_TRUE(inline_ready(app_, *main()));
  ASSERT_TRUE(eventually([&] { return runtime_sender()->closed(); }));
  ASSERT_TRUE(eventually([&] { return !harness_->payloads("main", "inline-settings-changed").empty(); }));
  EXPECT_FALSE(state().available.load());
  ASSERT_FALSE(lines().empty());
  EXPECT_TRUE(lines()[0].starts_with(kLinePrefix)) << lines()[0];
  invalidate_inline(app_);  // dropped, no failure
  EXPECT_EQ(runtime_sender()->size(), 0u);
}

}  // namespace
}  // namespace inline_
