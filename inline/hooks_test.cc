// The keyboard and mouse hooks installed into the simulated desktop's hook chain: the user's keys
// go through them before the application in front sees them.
#include "inline/hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inline/shared.h"
#include "platform/desktop/desktop.h"
#include "platform/sim/desktop.h"
#include "platform/sys/clock.h"

namespace inline_ {
namespace {

namespace vk = desktop::vk;
using desktop::HookVerdict;

// The names must follow the order of the message variant's alternatives, because the index picks
// them.
std::string kind_of(const InlineRuntimeMessage& m) {
  static const char* names[] = {"Control", "Accept", "Dismiss", "EditKey", "OtherKey", "Click", "Captured", "Composer"};
  return names[m.index()];
}

// These atomics belong to the whole process, so a value left by one test would leak into the next.
// The generation starts at 100 so that a step shows as 101 and an older offer can be given 99.
void reset_shared() {
  suggestion_ready.store(false);
  input_generation.store(100);
  pause_until_ms.store(0);
  target_window.store(0);
  accept_in_flight.store(false);
  composer_mode.store(false);
  composer_ready_until_ms.store(0);
  composer_ready_generation.store(0);
  accepts_queued.store(0);
  accept_queue_failures.store(0);
  tab_without_offer.store(0);
  swallowed_keys.store(0);
}

// Joins the hooks to a simulated desktop and a runtime channel, so a test presses keys and then
// looks at three results: what the application received, what was posted and how the atomics
// changed. No runtime takes the messages, so tests play its part by hand, clearing
// accept_in_flight or calling rearm_key.
class HooksTest : public ::testing::Test {
 protected:
  HooksTest() {
    reset_shared();
    desktop::ProcessId pid = sim_.start_process({.image_path = "C:\\Apps\\Notes.exe"});
    target_ = sim_.open_window({.pid = pid});
    other_ = sim_.open_window({.pid = pid});
    sim_.activate(target_);
    // The hook gets the real environment, which asks the current desktop. Since scoped_ installs
    // sim_ as that desktop, key state and foreground window come from the same simulation that
    // sends the keys.
    keyboard_ = sim_.set_keyboard_hook([](int code, desktop::KeyMessage m, const desktop::KeyboardHookEvent& e) noexcept {
      return inline_keyboard_hook(desktop_hook_env(), code, m, e);
    });
    mouse_ = sim_.set_mouse_hook([](int code, desktop::MouseMessage m, const desktop::MouseHookEvent& e) noexcept {
      return inline_mouse_hook(desktop_hook_env(), code, m, e);
    });
  }
  ~HooksTest() override {
    // Both hooks come out before the atomics are reset, so no simulated input can change them
    // afterwards.
    sim_.unhook(keyboard_);
    sim_.unhook(mouse_);
    reset_shared();
  }

  void show_suggestion() {
    // Both values are needed for an accept: the hook passes keys on while the target is 0, and
    // compares the target with the window in front.
    target_window.store(static_cast<std::uintptr_t>(target_));
    suggestion_ready.store(true);
  }
  // Keys that reached the application, as "vk" or "vk^" for a release.
  std::vector<std::string> delivered() {
    std::vector<std::string> out;
    for (const auto& d : sim_.input().delivered()) out.push_back(std::to_string(d.vk) + (d.up ? "^" : ""));
    return out;
  }
  // Reading drains the channel, so a second call returns only what was posted since the first.
  std::vector<std::string> posted() {
    std::vector<std::string> out;
    while (auto m = channel_->try_recv()) out.push_back(kind_of(*m));
    return out;
  }
  // Whether a press (or a release) of the key reached the application after the first `from`
  // delivered events.
  bool reached(std::uint16_t key, bool up = false, std::size_t from = 0) {
    auto all = sim_.input().delivered();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].vk == key && all[i].up == up) return true;
    }
    return false;
  }

  // Declaration order matters: sim_ is built on clock_ and scoped_ on sim_, and destruction runs
  // the other way round.
  sys::VirtualClock clock_;
  sim::Desktop sim_{clock_};
  desktop::ScopedDesktop scoped_{sim_};
  testing::ScopedRuntimeChannel channel_;
  desktop::WindowHandle target_ = 0;
  desktop::WindowHandle other_ = 0;
  desktop::HookHandle keyboard_ = 0;
  desktop::HookHandle mouse_ = 0;
};

// One row is a press and release of `key` with the `held` modifiers down around it, and the state
// expected afterwards.
struct KeyCase {
  const char* name;
  bool ready;                          // a suggestion is shown in the target window
  std::vector<std::uint16_t> held;     // modifiers held while the key goes down
  std::uint16_t key;
  bool reaches_app;
  std::vector<std::string> messages;   // what the runtime is told
  bool ready_after;
  std::uint64_t generation_step;       // how far input_generation moved
};

TEST_F(HooksTest, KeyDownsAcceptVoidOrPassByKeyAndModifiers) {
  const std::vector<KeyCase> cases = {
      {"tab accepts", true, {}, vk::Tab, false, {"Accept"}, false, 1},
      {"right accepts", true, {}, vk::Right, false, {"Accept"}, false, 1},
      {"ctrl+right accepts", true, {vk::Control}, vk::Right, false, {"Accept"}, false, 1},
      {"ctrl+shift+left accepts", true, {vk::Control, vk::Shift}, vk::Left, false, {"Accept"}, false, 1},
      {"shift+end accepts", true, {vk::Shift}, vk::End, false, {"Accept"}, false, 1},
      {"ctrl+a accepts", true, {vk::Control}, vk::A, false, {"Accept"}, false, 1},
      {"shift+right voids", true, {vk::Shift}, vk::Right, true, {"OtherKey"}, false, 1},
      {"alt+home voids", true, {vk::Menu}, vk::Home, true, {"OtherKey"}, false, 1},
      {"ctrl+shift+a voids", true, {vk::Control, vk::Shift}, vk::A, true, {"OtherKey"}, false, 1},
      {"plain left voids", true, {}, vk::Left, true, {"OtherKey"}, false, 1},
      {"shift+tab voids", true, {vk::Shift}, vk::Tab, true, {"OtherKey"}, false, 1},
      {"letter edits", true, {}, 'K', true, {"EditKey"}, false, 1},
      {"ctrl+v edits", true, {vk::Control}, vk::V, true, {"EditKey"}, false, 1},
      {"ctrl+c does not edit", true, {vk::Control}, vk::C, true, {"OtherKey"}, false, 1},
      {"altgr letter edits", true, {vk::Control, vk::Menu}, 'Q', true, {"EditKey"}, false, 1},
      {"backspace edits", true, {}, vk::Back, true, {"EditKey"}, false, 1},
      {"shift+insert edits", true, {vk::Shift}, vk::Insert, true, {"EditKey"}, false, 1},
      {"plain insert does not edit", true, {}, vk::Insert, true, {"OtherKey"}, false, 1},
      {"win+letter does not edit", true, {vk::LWin}, 'E', true, {"OtherKey"}, false, 1},
      {"f5 does not edit", true, {}, 0x74, true, {"OtherKey"}, false, 1},
      {"esc dismisses", true, {}, vk::Escape, false, {"Dismiss"}, false, 1},
      {"shift+esc voids", true, {vk::Shift}, vk::Escape, true, {"OtherKey"}, false, 1},
      {"esc with nothing shown", false, {}, vk::Escape, true, {"OtherKey"}, false, 1},
      {"tab with nothing shown", false, {}, vk::Tab, true, {"OtherKey"}, false, 1},
      {"printscreen with nothing shown edits", false, {}, vk::Snapshot, true, {"EditKey"}, false, 1},
      {"printscreen pauses", true, {}, vk::Snapshot, true, {}, true, 0},
      {"win+shift+s pauses", true, {vk::LWin, vk::Shift}, vk::S, true, {}, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the pause, the in-flight flag and the swallowed keys of the previous row, any of
    // which would change how this one is handled.
    reset_shared();
    input_generation.store(100);
    target_window.store(static_cast<std::uintptr_t>(target_));
    suggestion_ready.store(c.ready);
    // The delivered list grows over all rows, so the search for this row's key starts at its
    // present end.
    const std::size_t mark = sim_.input().delivered().size();
    // Modifiers go down while the suggestion is already shown; they must not void it, or the chord
    // rows could not accept.
    for (auto k : c.held) sim_.input().press(k);
    sim_.input().press(c.key);
    sim_.input().release(c.key);
    for (auto k : c.held) sim_.input().release(k);
    EXPECT_EQ(reached(c.key, false, mark), c.reaches_app);
    EXPECT_EQ(reached(c.key, true, mark), c.reaches_app) << "a consumed key's release is consumed too";
    EXPECT_EQ(posted(), c.messages);
    EXPECT_EQ(suggestion_ready.load(), c.ready_after);
    EXPECT_EQ(input_generation.load(), 100 + c.generation_step);
    // Only the screenshot rows keep the suggestion, and they are also the ones that set a pause,
    // so one column serves both checks.
    EXPECT_EQ(pause_until_ms.load() > wall_clock_ms(), c.ready_after) << "pause";
    // A key left down would add its modifier to the next row.
    EXPECT_EQ(sim_.input().held().size(), 0u);
  }
}

// Where hooks only observe, a key the hook would consume but the runtime does not hold reaches the
// application as well; a held key the hook never consumes is delayed for nothing.
TEST(HeldKeys, AreExactlyTheKeysAndModifiersTheHookConsumes) {
  // Goes through key codes 1 to 254 with eight modifier mixes each, so a chord added to only one
  // of the two lists fails here.
  for (std::uint16_t key = 1; key < 0xFF; ++key) {
    for (std::uint8_t m = 0; m < 8; ++m) {  // every mix of Ctrl, Shift and Alt
      // Escape is added by hand because it dismisses and accept_action does not know it.
      const bool consumed = accept_action(key, m).accept || (key == vk::Escape && m == 0);
      const bool held = std::ranges::find(held_keys(), desktop::KeyChord{key, m}) != held_keys().end();
      EXPECT_EQ(held, consumed) << "key " << key << " modifiers " << int(m);
    }
  }
}

TEST_F(HooksTest, AnAcceptCarriesItsGenerationKeyAndModifiers) {
  show_suggestion();
  sim_.input().press(vk::Control);
  sim_.input().press(vk::Right);
  auto m = channel_->try_recv();
  ASSERT_TRUE(m.has_value());
  auto* accept = std::get_if<msg::Accept>(&*m);
  ASSERT_NE(accept, nullptr);
  // The accept carries the raised generation, 101 and not 100, so that input after it can be seen
  // as newer.
  EXPECT_EQ(accept->generation, 101u);
  EXPECT_EQ(accept->key, vk::Right);
  EXPECT_EQ(accept->modifiers, modifier::Ctrl);
  EXPECT_TRUE(accept_in_flight.load());
  EXPECT_EQ(accepts_queued.load(), 1u);
}

TEST_F(HooksTest, OwnInjectedKeysAreInvisibleEvenWithASuggestionShown) {
  show_suggestion();
  // A whole Tab press and release with the marker that the hook tests before anything else,
  // although a plain Tab would accept here.
  const desktop::KeyInput keys[] = {{.vk = vk::Tab, .extra_info = desktop::kInjectedInputMarker},
                                    {.vk = vk::Tab, .flags = desktop::key_flag::KeyUp,
                                     .extra_info = desktop::kInjectedInputMarker}};
  sim_.send_input(keys);
  EXPECT_TRUE(reached(vk::Tab));
  EXPECT_TRUE(posted().empty());
  EXPECT_TRUE(suggestion_ready.load());
  EXPECT_EQ(input_generation.load(), 100u);
  // The marked keys skip the tracking too, so a replayed key cannot clear or set the state of one
  // the user holds.
  EXPECT_EQ(swallowed_keys.load(), 0u);
}

TEST_F(HooksTest, WithoutATargetKeysPassAndOnlyAnAcceptInFlightIsAbandoned) {
  // Two keys make four events, and none of them moves the generation while no target is set.
  sim_.input().tap({'K', vk::Tab});
  EXPECT_EQ(input_generation.load(), 100u);
  accept_in_flight.store(true);
  sim_.input().tap({'K'});
  // Only the press counts; the release returns earlier, so the value is 101 and not 102.
  EXPECT_EQ(input_generation.load(), 101u);
  EXPECT_TRUE(posted().empty());
  // Three taps of a press and a release each, all of them delivered.
  EXPECT_EQ(delivered().size(), 6u);
}

TEST_F(HooksTest, HeldTabStaysConsumedUntilReleasedAndTheNextPressIsOrdinary) {
  show_suggestion();
  sim_.input().press(vk::Tab);
  // The tracking consumes repeats before the accept check, which is why a single Accept is posted
  // below.
  sim_.input().press(vk::Tab);  // auto-repeat
  sim_.input().press(vk::Tab);
  EXPECT_TRUE(delivered().empty());
  rearm_key(vk::Tab);  // a Tab accept is never re-armed
  sim_.input().release(vk::Tab);
  EXPECT_TRUE(delivered().empty());
  EXPECT_EQ(posted(), (std::vector<std::string>{"Accept"}));

  // Stands for the runtime finishing the insertion. The release has cleared the swallowed mark and
  // no suggestion is shown, so the next Tab passes as code 9.
  accept_in_flight.store(false);
  sim_.input().tap({vk::Tab});
  EXPECT_EQ(delivered(), (std::vector<std::string>{"9", "9^"}));
}

TEST_F(HooksTest, ARearmedNavigationKeyIsOrdinaryOnItsNextPress) {
  show_suggestion();
  sim_.input().press(vk::End);
  EXPECT_TRUE(delivered().empty());
  // The runtime inserted the text and replayed End; the user still holds it.
  accept_in_flight.store(false);
  rearm_key(vk::End);
  // There is no release in between: the press finds the re-armed mark, clears both bits and
  // passes, where without rearm_key it would be consumed as a repeat.
  sim_.input().press(vk::End);
  EXPECT_TRUE(reached(vk::End));
}

TEST_F(HooksTest, AKeyInAnotherWindowVoidsAndPasses) {
  show_suggestion();
  // The target stays the first window, so the foreground check fails and Tab skips the accept
  // branch, yet it still voids the offer.
  sim_.activate(other_);
  sim_.input().tap({vk::Tab});
  EXPECT_TRUE(reached(vk::Tab));
  EXPECT_FALSE(suggestion_ready.load());
  EXPECT_EQ(posted(), (std::vector<std::string>{"OtherKey"}));
}

TEST_F(HooksTest, AFullChannelLetsTheAcceptingKeyThrough) {
  show_suggestion();
  // Sixty-four messages fill the channel, so the accept finds no room when Tab is pressed.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(channel_->try_send(msg::Click{}));
  sim_.input().tap({vk::Tab});
  EXPECT_TRUE(reached(vk::Tab));
  EXPECT_EQ(accept_queue_failures.load(), 1u);
  EXPECT_EQ(accepts_queued.load(), 0u);
  EXPECT_FALSE(accept_in_flight.load());
  // The mark set before queueing was taken back; otherwise the application would see the press of
  // Tab without its release.
  EXPECT_EQ(swallowed_keys.load(), 0u);
  // The offer is not restored, because the key went to the application and may have changed what
  // it was made for.
  EXPECT_FALSE(suggestion_ready.load());
}

TEST_F(HooksTest, ScreenshotPauseLetsNavigationThroughAndALetterEndsIt) {
  show_suggestion();
  sim_.input().tap({vk::Snapshot});
  const std::uint64_t until = pause_until_ms.load();
  // The second of slack allows for wall-clock time passing between the key press and this check.
  EXPECT_GE(until, wall_clock_ms() + kScreenshotPauseMs - 1'000);
  // Down and Return would void the offer outside a pause; here they, the lone Shift and the click
  // leave both the pause and the offer as they were.
  sim_.input().tap({vk::Return, vk::Space, vk::Down, vk::Shift});
  sim_.input().mouse(desktop::MouseMessage::LeftDown);
  EXPECT_EQ(pause_until_ms.load(), until);
  EXPECT_TRUE(suggestion_ready.load());
  EXPECT_TRUE(posted().empty());

  // The letter ends the pause and is then handled as usual in the same press, so one EditKey is
  // posted.
  sim_.input().tap({'K'});
  EXPECT_EQ(pause_until_ms.load(), 0u);
  EXPECT_FALSE(suggestion_ready.load());
  EXPECT_EQ(posted(), (std::vector<std::string>{"EditKey"}));
}

TEST_F(HooksTest, OnlyButtonDownsAndTheWheelVoid) {
  show_suggestion();
  for (auto m : {desktop::MouseMessage::Move, desktop::MouseMessage::MiddleDown, desktop::MouseMessage::LeftUp,
                 desktop::MouseMessage::RightUp}) {
    sim_.input().mouse(m);
  }
  EXPECT_TRUE(suggestion_ready.load());
  EXPECT_TRUE(posted().empty());
  for (auto m : {desktop::MouseMessage::LeftDown, desktop::MouseMessage::RightDown, desktop::MouseMessage::Wheel}) {
    // Set again for each event, since the one before cleared it.
    suggestion_ready.store(true);
    sim_.input().mouse(m, m == desktop::MouseMessage::Wheel ? 120 : 0);
    EXPECT_FALSE(suggestion_ready.load());
  }
  EXPECT_EQ(posted(), (std::vector<std::string>{"Click", "Click", "Click"}));
  // Three voiding events move the generation from 100 to 103, so the four before them added
  // nothing.
  EXPECT_EQ(input_generation.load(), 103u);
}

// The composer's offer is accepted only before its deadline and under its generation.
class FixedEnv final : public HookEnv {
 public:
  // No key reads as held, so the Tab below is a plain one.
  std::int16_t key_state(std::uint16_t) noexcept override { return 0; }
  // Equal to the target the test stores, so the key counts as pressed in the target window.
  std::uintptr_t foreground_window() noexcept override { return 7; }
  bool try_post(InlineRuntimeMessage&& m) noexcept override {
    posted.push_back(kind_of(m));
    return true;
  }
  std::uint64_t wall_ms() noexcept override { return 1'000'000; }
  std::uint64_t now_ms() noexcept override { return now; }
  // The clock stands still at 5,000, which makes a deadline of 5,000 the last that accepts and
  // 4,999 the first that is past.
  std::uint64_t now = 5'000;
  std::vector<std::string> posted;
};

TEST(ComposerAccept, NeedsAnOpenDeadlineOfTheCurrentGeneration) {
  struct Case {
    const char* name;
    std::uint64_t deadline;
    std::uint64_t generation;
    bool accepts;
  };
  const Case cases[] = {
      {"open", 6'000, 100, true},
      {"at the deadline", 5'000, 100, true},
      {"past", 4'999, 100, false},
      {"none", 0, 100, false},
      {"older generation", 6'000, 99, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_shared();
    FixedEnv env;
    target_window.store(7);
    composer_mode.store(true);
    // Set in every row, so a refusal can come only from the deadline or the generation.
    suggestion_ready.store(true);
    composer_ready_until_ms.store(c.deadline);
    composer_ready_generation.store(c.generation);
    auto verdict = inline_keyboard_hook(env, 0, desktop::KeyMessage::KeyDown, {.vk = vk::Tab});
    EXPECT_EQ(verdict == HookVerdict::Consume, c.accepts);
    // A composer accept keeps the generation it was offered under.
    EXPECT_EQ(input_generation.load(), c.accepts ? 100u : 101u);
    EXPECT_EQ(env.posted, std::vector<std::string>{c.accepts ? "Accept" : "OtherKey"});
  }
  // This test has no fixture to clean up after it, so it resets the shared atomics itself.
  reset_shared();
}

}  // namespace
}  // namespace inline_
