// The control entry: what each operation does before it is queued, and that it is queued.
#include "inline/control.h"

#include "inline/test_fixture.h"

namespace inline_ {
namespace {

using shell::Json;

class ControlTest : public testing::InlineAppTest {};

// Runs each operation against a suggestion marked as ready and compares three results: the step of
// the generation, the ready flag and the queued message. Unknown names and a numeric "op" are
// included, as they must pass through unchanged without voiding anything.
TEST_F(ControlTest, EachOperationIsQueuedWholeAndTheVoidingOnesBumpTheGenerationFirst) {
  testing::ScopedRuntimeChannel channel;
  struct Case {
    Json op;
    bool voids;
  };
  const std::vector<Case> cases = {
      {{{"op", "retry"}}, true},
      {{{"op", "cloud"}, {"value", true}}, true},
      {{{"op", "enabled"}, {"value", true}}, true},
      {{{"op", "suspend"}, {"seconds", 60}}, true},
      {{{"op", "excluded"}, {"apps", {"Telegram"}}}, true},
      {{{"op", "invalidate"}}, true},
      {{{"op", "debug"}}, false},
      {{{"op", "debug-hide"}}, false},
      {{{"op", "hotkey"}, {"label", "Ctrl+Q"}}, false},
      {{{"op", "keyHint"}, {"value", false}}, false},
      {{{"op", "surface-ready"}, {"label", "inline-ghost"}}, false},
      {{{"op", "reply"}, {"id", "1"}}, false},
      {{{"op", "stop"}}, false},
      {{{"op", "something-new"}}, false},
      {{{"op", 7}}, false},
  };
  for (const auto& c : cases) {
    // Set again for each case, since a voiding case before it has cleared the flag.
    suggestion_ready.store(true);
    // The counter is shared and keeps growing through the cases, so only the difference is
    // compared.
    auto before = input_generation.load();
    inline_control(app_, c.op);
    EXPECT_EQ(input_generation.load() - before, c.voids ? 1u : 0u) << c.op;
    EXPECT_EQ(suggestion_ready.load(), !c.voids) << c.op;
    // Taking the message out also empties the channel for the next case.
    EXPECT_EQ(channel.next_control(), c.op);
  }
}

TEST_F(ControlTest, EnabledAppliesOnTheCallersThreadBeforeItIsQueued) {
  // The item starts checked, so finding it unchecked after the first call proves that the call
  // reached the tray.
  auto tray = app_.backend().create_tray(
      shell::TraySpec{.id = "main", .menu = {{.id = "inline-enabled", .kind = shell::MenuItemKind::Check, .checked = true}}});
  ASSERT_TRUE(tray);
  // Without this handle the tray step returns early and the check mark would stay as it was
  // created.
  state().tray_enabled_item.set(shell::MenuItemHandle{"main", "inline-enabled"});

  // Not a boolean: off.
  inline_control(app_, Json{{"op", "enabled"}, {"value", "yes"}});
  EXPECT_FALSE(state().enabled.load());
  EXPECT_EQ(app::read_setting(app_, "inline_enabled"), "0");
  EXPECT_FALSE(harness_->menu_item("inline-enabled")->checked);
  // Compared as text, so the order of the keys in the published document matters as well.
  EXPECT_EQ(app::read_setting(app_, "inline-runtime.json"),
            R"({"enabled":false,"debug":false,"available":false,"started":false})");

  inline_control(app_, Json{{"op", "enabled"}, {"value", true}});
  EXPECT_TRUE(state().enabled.load());
  EXPECT_EQ(app::read_setting(app_, "inline_enabled"), "1");
  EXPECT_TRUE(harness_->menu_item("inline-enabled")->checked);
  auto published = harness_->payloads("main", "inline-settings-changed");
  // One event for each of the two calls; index 1 is the one for switching on.
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[1], (Json{{"enabled", true}, {"debug", false}, {"available", false}, {"started", false}}));
}

TEST_F(ControlTest, AFullChannelDropsTheMessageButTheSuggestionIsStillVoided) {
  inline_control(app_, Json{{"op", "retry"}});  // no runtime yet: dropped without a failure
  testing::ScopedRuntimeChannel channel;
  // These 64 messages fill the channel exactly, so the "invalidate" below is the 65th and the
  // single refused one.
  for (int i = 0; i < 64; ++i) inline_control(app_, Json{{"op", "debug"}, {"n", i}});
  suggestion_ready.store(true);
  auto before = input_generation.load();
  inline_control(app_, Json{{"op", "invalidate"}});
  EXPECT_EQ(input_generation.load(), before + 1);
  EXPECT_FALSE(suggestion_ready.load());
  EXPECT_EQ(channel->size(), 64u);
  EXPECT_EQ(channel->refused(), 1u);
  // The oldest message is still at the head: a full channel refuses the newcomer and does not push
  // out what is waiting.
  EXPECT_EQ((*channel.next_control())["n"], 0);
}

// The messages are read in the order they were sent, which also shows that the channel keeps that
// order.
TEST_F(ControlTest, SmallSendersBuildTheirOperations) {
  testing::ScopedRuntimeChannel channel;
  suspend_inline(app_, 5);
  send_inline_debug_toggle(app_);
  send_inline_hotkey_label(app_, "Alt+Space");
  EXPECT_EQ(channel.next_control(), (Json{{"op", "suspend"}, {"seconds", 5}}));
  EXPECT_EQ(channel.next_control(), (Json{{"op", "debug"}}));
  EXPECT_EQ(channel.next_control(), (Json{{"op", "hotkey"}, {"label", "Alt+Space"}}));
}

}  // namespace
}  // namespace inline_
