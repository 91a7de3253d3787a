/*
 * Drives a simulated desktop that holds one active window with one focused edit field, and checks
 * what keys and mouse events do to it. Physical events enter through input() and synthetic batches
 * through sim.send_input; both pass the hook chain and update the key state before the window's
 * application answers them. The tests then read the result from the field, the hook log, the key
 * state, the idle time or the clipboard. Nothing waits in real time: delayed effects happen when a
 * test advances the virtual clock.
 */
#include "platform/sim/input.h"

#include <gtest/gtest.h>

#include "platform/sim/builders.h"
#include "platform/sim/clipboard.h"
#include "platform/sim/desktop.h"

namespace sim {
namespace {

using namespace std::chrono_literals;
namespace vk = desktop::vk;
using desktop::HookVerdict;
using desktop::KeyboardHookEvent;
using desktop::KeyInput;
using desktop::KeyMessage;

class SimInputTest : public ::testing::Test {
 protected:
  SimInputTest() {
    app = sim.start_process({.image_path = "C:\\Apps\\Chat.exe"});
    WindowSpec spec;
    spec.pid = app;
    ElementSpec edit = edit_field("field", "Message", "", {200, 800, 1000, 850});
    // Typed keys go to the focused field, so without this flag the typing tests would have no
    // target.
    edit.focused = true;
    spec.root.children = {edit};
    window = sim.open_window(std::move(spec));
    sim.activate(window);
  }
  Field& field() { return sim.field("field"); }
  InputModel& input() { return sim.input(); }

  // Must stay declared before sim: the desktop is built on this clock, and its input model gives
  // up the clock's on_advance slot when destroyed, so the clock has to be destroyed last.
  sys::VirtualClock clock;
  Desktop sim{clock};
  desktop::ProcessId app = 0;
  desktop::WindowHandle window = 0;
};

TEST_F(SimInputTest, HookChainSeesEveryEventFirstAndMaySwallow) {
  std::vector<std::string> calls;
  // Builds a hook that logs its arguments and applies its verdict to Q only, passing other keys
  // on. The name and verdict are captured by value because they are parameters that end when
  // record returns, while the hook is called later.
  auto record = [&](std::string name, HookVerdict verdict) {
    return [&calls, name, verdict](int code, KeyMessage message, const KeyboardHookEvent& event) {
      calls.push_back(name + " " + std::to_string(code) + " " + std::to_string(static_cast<int>(message)) + " " +
                      std::to_string(event.vk) + " " + std::to_string(event.flags) + " " +
                      std::to_string(event.extra_info));
      return event.vk == 'Q' ? verdict : HookVerdict::PassOn;
    };
  };
  const desktop::HookHandle older = sim.set_keyboard_hook(record("older", HookVerdict::PassOn));
  const desktop::HookHandle newer = sim.set_keyboard_hook(record("newer", HookVerdict::Consume));
  ASSERT_NE(older, 0u);
  ASSERT_NE(newer, 0u);

  // The extra information 0x1234 appears in the log as 4660. An injected release logs flags 0x10 +
  // 0x80 = 144, and Q and W log as 81 and 87.
  const std::vector<KeyInput> batch = {{'Q', 0x10, 0, 0, 0x1234}, {'Q', 0x10, desktop::key_flag::KeyUp, 0, 0x1234},
                                       {'W', 0x11, 0, 0, 0x1234}, {'W', 0x11, desktop::key_flag::KeyUp, 0, 0x1234}};
  // Swallowed events still count as inserted: all four are reported although the two for Q stop at
  // the newer hook.
  EXPECT_EQ(sim.send_input(batch), 4u);
  // The newest hook swallows Q: the older one and the field never see it. Injected flag 0x10,
  // up flag 0x80, the sender's extra information unchanged.
  EXPECT_EQ(calls, (std::vector<std::string>{"newer 0 0 81 16 4660", "newer 0 1 81 144 4660",
                                             "newer 0 0 87 16 4660", "older 0 0 87 16 4660",
                                             "newer 0 1 87 144 4660", "older 0 1 87 144 4660"}));
  EXPECT_EQ(field().utf8(), "w");

  calls.clear();
  EXPECT_TRUE(sim.unhook(newer));
  // A handle works once; removing it again reports failure.
  EXPECT_FALSE(sim.unhook(newer));
  input().tap({'Q'});  // physical: no injected flag, no extra information
  EXPECT_EQ(calls, (std::vector<std::string>{"older 0 0 81 0 0", "older 0 1 81 128 0"}));
  EXPECT_EQ(field().utf8(), "wq");

  // A refused installation is reported as handle 0, the value the earlier ASSERT_NE lines rule
  // out.
  input().refuse_hooks(true);
  EXPECT_EQ(sim.set_mouse_hook([](int, desktop::MouseMessage, const desktop::MouseHookEvent&) {
    return HookVerdict::PassOn;
  }), 0u);
}

TEST_F(SimInputTest, KeyStateFollowsPhysicalAndInjectedKeys) {
  EXPECT_FALSE(desktop::key_held(sim.async_key_state(vk::Control)));
  input().hold(vk::RControl, 300ms);
  EXPECT_TRUE(desktop::key_held(sim.async_key_state(vk::Control)));
  EXPECT_TRUE(desktop::key_held(sim.async_key_state(vk::RControl)));
  EXPECT_FALSE(desktop::key_held(sim.async_key_state(vk::LControl)));
  // Tests both sides of the limit: at 299 ms the key is still down, and the release runs exactly
  // at 300 ms.
  clock.advance(299ms);
  EXPECT_TRUE(desktop::key_held(sim.async_key_state(vk::Control)));
  clock.advance(1ms);
  EXPECT_FALSE(desktop::key_held(sim.async_key_state(vk::Control)));

  // An injected Shift press without its release stays held, like a real key.
  const KeyInput shift{vk::Shift, 0x2A, 0, 0, 0};
  sim.send_input(std::span(&shift, 1));
  EXPECT_TRUE(desktop::key_held(sim.async_key_state(vk::LShift)));
  EXPECT_EQ(sim.map_virtual_key(vk::Home, desktop::MapKey::VkToScan), 0x47u);
  EXPECT_EQ(sim.map_virtual_key(0x2F, desktop::MapKey::ScanToVk), 'V');
}

TEST_F(SimInputTest, IdleTimeRunsFromTheLastKeyOrMouseEvent) {
  // With no input yet, idle time is the whole 90 s the clock has moved.
  clock.advance(90s);
  EXPECT_EQ(sim.idle_time(), 90s);
  // Shift is never released here, yet idle time grows to 5 s: the press event counts, not the key
  // being held.
  input().press(vk::Shift);
  clock.advance(5s);
  EXPECT_EQ(sim.idle_time(), 5s);
  input().mouse(desktop::MouseMessage::Move);
  EXPECT_EQ(sim.idle_time(), 0ms);
  clock.advance(2s);
  const KeyInput key{'A', 0, 0, 0, 0};
  // Injected events reset the idle time just as the user's own do.
  sim.send_input(std::span(&key, 1));
  EXPECT_EQ(sim.idle_time(), 0ms);
}

TEST_F(SimInputTest, ApplicationAnswersTypingAndEditingKeys) {
  input().tap({'H', 'I', vk::Space});
  EXPECT_EQ(field().utf8(), "hi ");
  input().set_behaviour(window, {.layout = KeyboardLayout::Cyrillic});
  input().press(vk::LShift);
  input().tap({'G'});
  input().release(vk::LShift);
  // The first J types "о", Backspace removes it and the second J types it again, so "По" remains
  // after the Shift+G.
  input().tap({'J', vk::Back, 'J'});
  EXPECT_EQ(field().utf8(), "hi По");
  input().tap({vk::Left, vk::Left});
  input().press(vk::LShift);
  // The caret stands at 3 in the five units of "hi По", and that stays the fixed end. The moving
  // end goes 2, 1, 2, which leaves the range [2, 3), the space that Delete then removes.
  input().tap({vk::Left, vk::Left, vk::Right});
  input().release(vk::LShift);
  EXPECT_EQ(field().selections.front().start, 2u);
  EXPECT_EQ(field().selections.front().end, 3u);
  input().tap({vk::Delete});
  EXPECT_EQ(field().utf8(), "hiПо");

  // A character typed with Ctrl held is an unknown shortcut, not text.
  input().press(vk::LControl);
  // A Unicode event has virtual key 0 and carries its character in the scan field.
  const std::vector<KeyInput> unicode = {{0, u'x', desktop::key_flag::Unicode, 0, 0},
                                         {0, u'x', desktop::key_flag::Unicode | desktop::key_flag::KeyUp, 0, 0}};
  sim.send_input(unicode);
  input().release(vk::LControl);
  EXPECT_EQ(field().utf8(), "hiПо");

  field().read_only = true;
  input().tap({'K'});
  EXPECT_EQ(field().utf8(), "hiПо");
}

TEST_F(SimInputTest, LateCopyReachesTheClipboardAtItsTime) {
  input().set_behaviour(window, {.copy_delay = 150ms});
  field().set_text("copy me");
  // Has to follow set_text, which puts the caret at the end and would drop this selection.
  field().select(0, 4);
  const std::uint32_t before = sim.clipboard_sequence();
  input().press(vk::LControl);
  input().tap({'C'});
  // Ctrl is up long before the 150 ms pass, so the copy must not depend on the key still being
  // held when it is carried out.
  input().release(vk::LControl);
  clock.advance(149ms);
  EXPECT_EQ(sim.clipboard_sequence(), before);
  clock.advance(1ms);
  EXPECT_NE(sim.clipboard_sequence(), before);
  EXPECT_EQ(sim.clipboard_owner(), window);
  EXPECT_EQ(sim.clipboard().bytes(desktop::clipboard_format::UnicodeText), unicode_text_item("copy").bytes);
}

}  // namespace
}  // namespace sim
