// The inline control entry as the core uses it before the inline runtime exists.
#include "inline/control.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/settings.h"
#include "inline/state.h"
#include "platform/shell/headless/headless.h"

namespace inline_ {
namespace {

namespace fs = std::filesystem;

// Runs a headless app with just the inline state and a settings folder. No control channel is
// installed, so a test that wants one sets it itself.
class InlineControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart; the removal below clears
    // what an earlier process with the same id may have left.
    dir_ = fs::temp_directory_path() / ("vuvo-inline-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    shell::Builder b;
    b.manage(std::make_shared<State>()).manage(std::make_shared<app::SettingsFolder>(app::SettingsFolder{dir_}));
    shell::Context context;
    context.identifier = "test.inline";
    context.windows = {shell::WindowConfig{.label = "main"}};
    shell::headless::Options options;
    // The harness is handed over during build(), so harness_ may be used only after that call
    // returns.
    options.on_build = [&](auto h) { harness_ = h; };
    runner_ = std::move(*b.build(shell::headless::backend_factory(options), context));
    ASSERT_TRUE(harness_->start());
    app_ = harness_->app();
  }
  void TearDown() override {
    // The channel outlives the fixture, being set through a free function; without this reset the
    // next test would start with the channel of the previous one.
    set_control_channel(nullptr);
    fs::remove_all(dir_);
  }

  fs::path dir_;
  std::unique_ptr<shell::Runner> runner_;
  std::shared_ptr<shell::headless::Harness> harness_;
  shell::App app_;
};

TEST_F(InlineControlTest, OperationsThatChangeWhatMayBeShownVoidTheSuggestionAtOnce) {
  struct Case {
    const char* op;
    bool voids;
  };
  for (auto [op, voids] : {Case{"retry", true}, Case{"cloud", true}, Case{"enabled", true}, Case{"suspend", true},
                           Case{"excluded", true}, Case{"invalidate", true}, Case{"debug", false},
                           Case{"keyHint", false}, Case{"stop", false}, Case{"reply", false}}) {
    // Set again on every pass, because a voiding operation clears it. The generation is not reset,
    // so it is compared with its value just before the call.
    suggestion_ready().store(true);
    auto before = suggestion_generation().load();
    inline_control(app_, shell::Json{{"op", op}, {"value", true}});
    // Both signs must agree as soon as the call returns, although no channel exists to carry the
    // message: a new generation and a cleared ready flag, or neither.
    EXPECT_EQ(suggestion_generation().load() != before, voids) << op;
    EXPECT_EQ(suggestion_ready().load(), !voids) << op;
  }
}

TEST_F(InlineControlTest, EnabledStoresWritesAndPublishes) {
  auto& state = app_.state<State>();
  inline_control(app_, shell::Json{{"op", "enabled"}, {"value", false}});
  EXPECT_FALSE(state.enabled.load());
  EXPECT_EQ(app::read_setting(app_, "inline_enabled"), "0");
  // The whole text is compared, so key order and compact form count too; the last two flags stay
  // false as no runtime has started.
  EXPECT_EQ(app::read_setting(app_, "inline-runtime.json"),
            R"({"enabled":false,"debug":false,"available":false,"started":false})");
  // Taken before the next calls, which is why exactly one event is expected.
  auto published = harness_->payloads("main", "inline-settings-changed");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]["enabled"], false);

  inline_control(app_, shell::Json{{"op", "enabled"}, {"value", true}});
  EXPECT_TRUE(state.enabled.load());
  EXPECT_EQ(app::read_setting(app_, "inline_enabled"), "1");
  // The state is on at this point, so ending up off shows that a wrong type is read as false and
  // not ignored.
  inline_control(app_, shell::Json{{"op", "enabled"}, {"value", "yes"}});  // not a flag: off
  EXPECT_FALSE(state.enabled.load());
}

TEST_F(InlineControlTest, MessagesAreDroppedWithoutAChannelOrWhenItIsFull) {
  inline_control(app_, shell::Json{{"op", "retry"}});  // no runtime yet: dropped, no failure
  auto channel = std::make_shared<ControlChannel>(kControlChannelCapacity);
  set_control_channel(channel);
  // Of 70 messages the first 64 fit and numbers 64 to 69 are dropped. Receiving 0 first proves
  // that a full channel refuses the newest message and does not push out the oldest.
  for (int i = 0; i < 70; ++i) inline_control(app_, shell::Json{{"op", "invalidate"}, {"n", i}});
  EXPECT_EQ(channel->size(), 64u);
  EXPECT_EQ((*channel->try_recv())["n"], 0);
}

}  // namespace
}  // namespace inline_
