/*
 * Drives the paste, shortcut, inline-text and key senders against a simulated desktop, then checks
 * both the batches of input they sent and the text and selection left in the field. A test opens a
 * window with a focused edit through open_field, calls a sender, and reads sent(), held() and the
 * field. Time is virtual: waiting inside a sender moves the same clock that the tests advance, so
 * held keys, slow pastes and scheduled changes fall at exact moments. Inline sends also depend on
 * the fixture's ticket agreeing with its generation counter, so tests that move the counter put it
 * back to 7.
 */
#include "win/input.h"

#include <gtest/gtest.h>

#include "platform/sim/clipboard.h"
#include "win/sim_fixture.h"

namespace win {
namespace {

using namespace std::chrono_literals;
namespace vk = desktop::vk;
using desktop::KeyInput;
using desktop::key_flag::ExtendedKey;
using desktop::key_flag::KeyUp;
using desktop::key_flag::Unicode;

class InputTest : public testing::SimDesktopTest {
 protected:
  sim::Field& field() { return sim.field("field"); }
  sim::InputModel& input() { return sim.input(); }

  // The app in front with a focused edit holding `text`, `selected` units from `start` selected.
  desktop::WindowHandle open_field(std::string_view text, std::size_t start, std::size_t selected,
                                   sim::AppBehaviour behaviour = {}) {
    const desktop::WindowHandle window = show_app({focused_edit(text)});
    field().select(start, selected);
    input().set_behaviour(window, std::move(behaviour));
    // Stored on every opening, so that a test opening one window per case does not leave the
    // previous, closed window here.
    summon_target_window.store(window);
    return window;
  }
  // Puts `text` on the clipboard as the program does before a paste; its sequence number.
  std::uint32_t program_copies(std::string_view text) {
    // The copy is made in the name of a hidden window of the program's own process. The sequence
    // number read straight after it identifies this copy; a later copy gives another number.
    sim.clipboard().copy(own_window, {sim::unicode_text_item(text)});
    return sim.clipboard_sequence();
  }
  // Goes through a whole paste in the order the checks need: the field is remembered and found
  // again, its text is read, and then the clipboard is filled. Reading first gives the paste a
  // picture of the field from before any key is sent. Without `expected_selection` no particular
  // selected text is demanded.
  PasteOutcome paste(const std::string& text, std::optional<std::string> expected_selection = std::nullopt) {
    remember_focused_field();
    auto target = focused_field_of_process(app);
    // An ASSERT macro returns without a value and so cannot be used in a function that returns
    // one; the exception fails the test instead.
    if (!target) throw std::runtime_error("no target field");
    const auto before = read_target_field_text(*target);
    const std::uint32_t sequence = program_copies(text);
    return paste_clipboard_verified(before, text, expected_selection, sequence, *target, paste_time, clock);
  }
  // Counts sends, not keys: a shortcut of four records adds one.
  std::size_t batches() { return input().sent().size(); }

  desktop::WindowHandle own_window = sim.open_window({.pid = sim.own_pid(), .visible = false});
  // Filled in by the paste and read as the moment its keys went out. A test that expects it to be
  // empty after an earlier paste must reset it first.
  std::optional<sys::Instant> paste_time;
  std::atomic<std::uint64_t> generation{7};
  RuntimeClock runtime{clock, clock.now()};
  // Current while the counter reads 7 and the runtime clock, which starts at zero with the
  // fixture, has not passed 5000 ms.
  InlineTicket ticket{7, 5000, &generation};
};

TEST_F(InputTest, PasteOutcomesByApplication) {
  struct Case {
    const char* what;
    sim::AppBehaviour app;
    PasteOutcome outcome;
    std::string field_after;
  };
  // The text does arrive, but with a line break added, so the field is not what the paste should
  // have produced and the outcome is Unverified.
  auto add_line_break = [](std::u16string_view s) { return std::u16string(s) + u"\r\n"; };
  // A delay of 300 ms ends inside the verification wait and the paste is seen. With 1500 ms the
  // check gives up first, so the field still holds its old text when the case is judged.
  const std::vector<Case> cases = {
      {"pastes", {}, PasteOutcome::Verified, "Hi Привет 👋!"},
      {"slow, within 1.2 s", {.paste_delay = 300ms}, PasteOutcome::Verified, "Hi Привет 👋!"},
      {"too slow", {.paste_delay = 1500ms}, PasteOutcome::Unverified, "Hi there!"},
      {"reformats", {.reformat_paste = add_line_break}, PasteOutcome::Unverified, "Hi Привет 👋\r\n!"},
      {"ignores paste", {.ignores_paste = true}, PasteOutcome::Unverified, "Hi there!"},
      {"ignores all input", {.ignores_input = true}, PasteOutcome::Unverified, "Hi there!"},
      {"runs elevated", {.blocks_injected = true}, PasteOutcome::Unverified, "Hi there!"},
      {"Cyrillic layout", {.layout = sim::KeyboardLayout::Cyrillic}, PasteOutcome::Verified, "Hi Привет 👋!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Selects five units from offset 3, which is "there". A paste that works therefore leaves "Hi
    // ", the pasted text and "!".
    const desktop::WindowHandle window = open_field("Hi there!", 3, 5, c.app);
    const sys::Instant start = clock.now();
    EXPECT_EQ(paste("Привет 👋"), c.outcome);
    EXPECT_EQ(field().utf8(), c.field_after);
    ASSERT_TRUE(paste_time);
    // Bounds the failing cases too: when the text does not show up, the call has to give up and
    // not wait for the application.
    EXPECT_LE(clock.now() - start, 1300ms);
    // Whatever the outcome, each key pressed by the paste must have been released.
    EXPECT_TRUE(input().held().empty());
    sim.close_window(window);
    clock.advance(2s);  // let a late paste land before the next case
  }
}

TEST_F(InputTest, UserHoldingCtrlWhilePasteWaits) {
  open_field("Hi there!", 3, 5);
  input().hold(vk::LControl, 400ms);
  const sys::Instant start = clock.now();
  EXPECT_EQ(paste("you"), PasteOutcome::Verified);
  // A modifier held by the user would combine with the injected keys, so the paste waits for its
  // release. It then has 20 ms to send, which puts the paste between 400 and 420 ms.
  EXPECT_GE(*paste_time - start, 400ms);
  EXPECT_LE(*paste_time - start, 420ms);
  EXPECT_EQ(field().utf8(), "Hi you!");

  // Held past 700 ms: nothing is sent at all.
  paste_time.reset();
  // The first paste replaced the selection, so the text and the selection are set up again.
  field().set_text("Hi there!");
  field().select(3, 5);
  // The first paste is already among the sent batches, so the refusal is shown by an unchanged
  // count, not by an empty list.
  const std::size_t sent_before = batches();
  input().hold(vk::RWin, 900ms);
  EXPECT_EQ(paste("you"), PasteOutcome::NotPasted);
  EXPECT_EQ(batches(), sent_before);
  EXPECT_FALSE(paste_time);
  EXPECT_EQ(field().utf8(), "Hi there!");
}

// Takes three preconditions in turn: the selected text, a selection that stays put, and an
// unchanged clipboard. The checks at the end cover all three calls, because a single sent key
// would show up in sent().
TEST_F(InputTest, PasteRefusedBeforeSending) {
  open_field("Hi there!", 3, 5);
  // The selection is not what the summon saw.
  EXPECT_EQ(paste("you", "here"), PasteOutcome::NotPasted);

  // The selection moves while the user still holds Shift.
  remember_focused_field();
  // Spelled out instead of calling paste(), because the selection must change after the field was
  // read and the sequence number is needed again below.
  auto target = focused_field_of_process(app);
  ASSERT_TRUE(target);
  const auto before = read_target_field_text(*target);
  const std::uint32_t sequence = program_copies("you");
  input().hold(vk::LShift, 100ms);
  // Shift is down until 100 ms, so this change to "Hi" at 50 ms falls inside the wait. A
  // comparison made only before waiting would have found "there" and pasted over the wrong text.
  input().at(50ms, [&] { field().select(0, 2); });
  EXPECT_EQ(paste_clipboard_verified(before, "you", "there", sequence, *target, paste_time, clock),
            PasteOutcome::NotPasted);
  EXPECT_EQ(sim.clipboard_sequence(), sequence);

  // Someone else copied after the program did.
  field().select(3, 5);
  // Read afresh after restoring the selection, so that the field matches and the clipboard's
  // number is the one thing left to refuse.
  const auto again = read_target_field_text(*target);
  sim.clipboard().copy(own_window, {sim::unicode_text_item("other")});
  EXPECT_EQ(paste_clipboard_verified(again, "you", std::nullopt, sequence, *target, paste_time, clock),
            PasteOutcome::NotPasted);

  EXPECT_TRUE(input().sent().empty());
  EXPECT_EQ(field().utf8(), "Hi there!");
}

TEST_F(InputTest, PasteUnverifiedWhenTheClipboardChangesDuringVerification) {
  const desktop::WindowHandle window = open_field("Hi there!", 3, 5, {.paste_delay = 200ms});
  // The application takes the paste at 200 ms, but the clipboard is replaced at 100 ms. The keys
  // have gone out, so NotPasted would be untrue, and what the application will read is no longer
  // known to be the program's text.
  input().at(100ms, [&] { sim.clipboard().copy(window, {sim::unicode_text_item("manager")}); });
  EXPECT_EQ(paste("you"), PasteOutcome::Unverified);
}

TEST_F(InputTest, ShortAndDroppedBatches) {
  open_field("Hi there!", 3, 5);
  // Limits how many records of the next batch get in. With zero, no key reached the application,
  // so the result is NotPasted and no paste time is recorded.
  input().limit_next_send(0);
  EXPECT_EQ(paste("you"), PasteOutcome::NotPasted);
  EXPECT_FALSE(paste_time);

  // Only Ctrl's press got in: its release follows, so the user's keys are not left with Ctrl.
  input().limit_next_send(1);
  EXPECT_EQ(paste("you"), PasteOutcome::Unverified);
  // A batch is recorded even when it is cut short: first the one dropped whole, then the one cut
  // after Ctrl's press, and last the lone release.
  const auto sent = input().sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].inputs.size(), 1u);
  EXPECT_EQ(sent[2].inputs[0].vk, vk::Control);
  EXPECT_TRUE(sent[2].inputs[0].flags & KeyUp);
  EXPECT_TRUE(input().held().empty());
  EXPECT_EQ(field().utf8(), "Hi there!");

  // Three of the four records get in: Ctrl down, the letter down and the letter up. The call
  // reports failure, yet Ctrl must not stay down.
  input().limit_next_send(3);
  EXPECT_FALSE(send_ctrl_shortcut('a', clock));
  EXPECT_TRUE(input().held().empty());
}

TEST_F(InputTest, CtrlShortcutsGoByVirtualKeyWithTheMarker) {
  open_field("Hi there!", 3, 5, {.layout = sim::KeyboardLayout::Cyrillic});
  std::vector<desktop::KeyboardHookEvent> seen;
  // Passes each event on, so that watching the keys does not change what the application receives.
  sim.set_keyboard_hook([&](int, desktop::KeyMessage, const desktop::KeyboardHookEvent& event) {
    seen.push_back(event);
    return desktop::HookVerdict::PassOn;
  });

  // A letter that is not permitted is refused before anything is sent, unlike 'a' and 'c' below.
  EXPECT_FALSE(send_ctrl_shortcut('x', clock));
  EXPECT_TRUE(input().sent().empty());

  ASSERT_TRUE(send_ctrl_shortcut('a', clock));
  const std::uintptr_t m = InjectedInputMarker;
  // The letter is pressed and released while Ctrl is down. The virtual key 'A' is given outright,
  // so the Cyrillic layout has no say in which shortcut the application sees.
  EXPECT_EQ(input().sent().back().inputs, (std::vector<KeyInput>{{vk::Control, 0x1D, 0, 0, m},
                                                                 {'A', 0x1E, 0, 0, m},
                                                                 {'A', 0x1E, KeyUp, 0, m},
                                                                 {vk::Control, 0x1D, KeyUp, 0, m}}));
  EXPECT_EQ(field().utf8(), "Hi there!");
  EXPECT_EQ(field().selections.front().end, 9u);  // everything selected
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& event : seen) {
    // The marker reaches the hook unchanged, which lets a hook tell these keys from the user's
    // own.
    EXPECT_EQ(event.extra_info, InjectedInputMarker);
    EXPECT_TRUE(event.flags & desktop::hook_flag::Injected);
  }

  // Copies the whole text, and not just "there", because the preceding shortcut selected
  // everything.
  ASSERT_TRUE(send_ctrl_shortcut('c', clock));
  EXPECT_EQ(sim.clipboard().bytes(desktop::clipboard_format::UnicodeText),
            sim::unicode_text_item("Hi there!").bytes);
}

TEST_F(InputTest, CheckedShortcutComparesTheField) {
  open_field("Hi there!", 3, 5);
  auto target = focused_field_of_process(app);
  ASSERT_TRUE(target);
  const auto expected = read_target_field_text(*target);
  ASSERT_TRUE(expected);

  // The result is the number of records sent, so zero means refused. Having no earlier reading to
  // compare with is a refusal too.
  EXPECT_EQ(send_ctrl_shortcut_checked('a', std::nullopt, *target, clock), 0u);
  // Each altered copy differs from the real field in one respect, the selection here and the last
  // character of the text below, so each comparison is tested alone.
  TargetFieldText other_selection = *expected;
  other_selection.selection = FieldSelection{0, 2};
  EXPECT_EQ(send_ctrl_shortcut_checked('a', other_selection, *target, clock), 0u);
  TargetFieldText other_text = *expected;
  other_text.text = "Hi there";
  EXPECT_EQ(send_ctrl_shortcut_checked('a', other_text, *target, clock), 0u);
  EXPECT_TRUE(input().sent().empty());

  EXPECT_EQ(send_ctrl_shortcut_checked('a', expected, *target, clock), 4u);
  EXPECT_EQ(field().selections.front().start, 0u);
  EXPECT_EQ(field().selections.front().end, 9u);
}

TEST_F(InputTest, InlineTextTypesUnicodeUnits) {
  open_field("Hello ", 6, 0);
  // Starts out false, so a true value afterwards must have come from the call.
  bool composer_ok = false;
  ASSERT_TRUE(send_inline_text("wörld 👋", ticket, runtime, [] { return true; }, composer_ok));
  EXPECT_TRUE(composer_ok);
  EXPECT_EQ(field().utf8(), "Hello wörld 👋");
  const auto records = input().sent().back().inputs;
  ASSERT_EQ(records.size(), 16u);  // 6 BMP units + 2 surrogates, press and release each
  EXPECT_EQ(unicode_key_inputs("👋").size(), 4u);
  const std::uintptr_t m = InjectedInputMarker;
  // The emoji is U+1F44B. Less 0x10000 that is 0xF44B, whose upper bits give 0xD83D and whose
  // lower ten bits give 0xDC4B. The units travel in the scan field with a virtual key of 0, and
  // each is released before the next is pressed.
  EXPECT_EQ(std::vector<KeyInput>(records.end() - 4, records.end()),
            (std::vector<KeyInput>{{0, 0xD83D, Unicode, 0, m},
                                   {0, 0xD83D, Unicode | KeyUp, 0, m},
                                   {0, 0xDC4B, Unicode, 0, m},
                                   {0, 0xDC4B, Unicode | KeyUp, 0, m}}));
}

TEST_F(InputTest, InlineTextRefusals) {
  const desktop::WindowHandle window = open_field("Hello ", 6, 0);
  bool composer_ok = true;
  auto yes = [] { return true; };

  generation.fetch_add(1);  // the hook voided the suggestion after the decision
  EXPECT_FALSE(send_inline_text("world", ticket, runtime, yes, composer_ok));
  EXPECT_FALSE(composer_ok);
  // Put back so that the next refusal can come only from the deadline.
  generation.store(7);

  composer_ok = true;
  clock.advance(5000ms);
  EXPECT_TRUE(ticket_is_current(ticket, runtime)) << "the deadline itself is still in time";
  clock.advance(1ms);  // past the deadline
  EXPECT_FALSE(send_inline_text("world", ticket, runtime, yes, composer_ok));
  EXPECT_FALSE(composer_ok);
  // The clock now stands past 5000 ms. With the old ticket the calls below would be refused for
  // lateness and would prove nothing about their own causes.
  InlineTicket later = ticket;
  later.deadline_ms = 10'000;

  EXPECT_FALSE(send_inline_text("world", later, runtime, [] { return false; }, composer_ok));
  EXPECT_FALSE(composer_ok);
  // The ticket and the composer check are in order here, so it is the text itself that is refused:
  // once for looking like a JSON object, once for its line break.
  EXPECT_FALSE(send_inline_text("{\"role\": \"me\"}", later, runtime, yes, composer_ok));
  EXPECT_FALSE(send_inline_text("line\nbreak", later, runtime, yes, composer_ok));

  // A foreground process whose name is blank.
  const desktop::ProcessId nameless = sim.start_process({.image_path = "C:\\Apps\\ .exe"});
  sim.activate(sim.open_window({.pid = nameless, .rect = kWindowRect}));
  EXPECT_FALSE(send_inline_text("world", later, runtime, yes, composer_ok));
  // Brings the usable field back to the front, which leaves the held Shift as the cause of the
  // next refusal.
  sim.activate(window);

  // A held modifier refuses at once, without waiting for its release.
  input().hold(vk::LShift, 1s);
  const sys::Instant start = clock.now();
  EXPECT_FALSE(send_inline_text("world", later, runtime, yes, composer_ok));
  EXPECT_EQ(clock.now(), start);

  EXPECT_TRUE(input().sent().empty());
  EXPECT_EQ(field().utf8(), "Hello ");
}

TEST_F(InputTest, AllowedKeyCombinations) {
  struct Case {
    std::uint16_t key;
    std::uint8_t mods;
    bool inline_key;
    bool nav_key;
  };
  constexpr std::uint8_t C = kModCtrl, S = kModShift, CS = kModCtrl | kModShift;
  // Tab and plain Right pass as inline keys but not as navigation keys; in the other rows the two
  // answers agree. Shift without Ctrl is accepted with End but not with the arrows. Home passes
  // with no modifier and with Ctrl+Shift, yet not with a modifier value of 4.
  const std::vector<Case> cases = {
      {vk::Tab, 0, true, false},      {vk::Tab, C, false, false},      {vk::Right, 0, true, false},
      {vk::Right, C, true, true},     {vk::Right, CS, true, true},     {vk::Right, S, false, false},
      {vk::Left, 0, false, false},    {vk::Left, C, true, true},       {vk::Down, CS, true, true},
      {vk::Up, S, false, false},      {vk::Home, 0, true, true},       {vk::End, S, true, true},
      {vk::Home, CS, true, true},     {vk::A, C, true, true},          {vk::A, 0, false, false},
      {vk::A, CS, false, false},      {vk::Escape, 0, false, false},   {vk::Home, 4, false, false},
  };
  open_field("one two three", 4, 0);
  auto session = open_uia_session();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "key " << c.key << " mods " << int(c.mods));
    // Taken anew for each case, because an accepted key may have moved the caret or changed the
    // text, and an older snapshot would then no longer match the field.
    const auto snapshot = capture_field_snapshot(*session, "key", generation.load());
    ASSERT_TRUE(snapshot);
    const std::size_t before = batches();
    EXPECT_EQ(send_inline_key(c.key, c.mods, *session, *snapshot, ticket, runtime), c.inline_key);
    // Compared before the navigation key is tried, since that call may send a batch of its own.
    EXPECT_EQ(batches(), before + (c.inline_key ? 1 : 0));
    EXPECT_EQ(send_nav_key(c.key, c.mods), c.nav_key);
  }
  EXPECT_TRUE(input().held().empty());
}

TEST_F(InputTest, NavigationKeysMoveAndSelect) {
  open_field("one two three", 4, 0);
  ASSERT_TRUE(send_nav_key(vk::Right, kModCtrl | kModShift));
  // Ctrl+Shift+Right goes from the start of "two" at 4 to the start of "three" at 8. Shift+End
  // then stretches the selection to 13, the length of the text.
  EXPECT_EQ(field().selections.front().start, 4u);
  EXPECT_EQ(field().selections.front().end, 8u);
  ASSERT_TRUE(send_nav_key(vk::End, kModShift));
  EXPECT_EQ(field().selections.front().end, 13u);
  ASSERT_TRUE(send_nav_key(vk::Home, 0));
  EXPECT_EQ(field().selections.front().start, field().selections.front().end);
  EXPECT_EQ(field().selections.front().start, 0u);
  const KeyInput home = input().sent().back().inputs.front();
  // The flags equal ExtendedKey exactly, so this is the press and not the release. The extended
  // flag tells Home apart from the 7 on the numeric keypad, which has the same scan code.
  EXPECT_EQ(home.flags, ExtendedKey);
  EXPECT_EQ(home.scan, 0x47);
}

TEST_F(InputTest, InlineKeyChecksFieldAndTicket) {
  open_field("one two", 7, 0);
  auto session = open_uia_session();
  // One snapshot serves the whole test. Each disturbance is undone after its refusal, so the next
  // one is tested alone.
  const auto snapshot = capture_field_snapshot(*session, "key", generation.load());
  ASSERT_TRUE(snapshot);

  generation.fetch_add(1);
  EXPECT_FALSE(send_inline_key(vk::Tab, 0, *session, *snapshot, ticket, runtime));
  generation.store(7);

  // Text and caret stay the same; the changed position is enough for the field to differ from the
  // snapshot.
  sim.move_window(sim.foreground_window(), {120, 100, 1120, 900});
  EXPECT_FALSE(send_inline_key(vk::Tab, 0, *session, *snapshot, ticket, runtime));
  sim.move_window(sim.foreground_window(), kWindowRect);

  clock.advance(6s);
  EXPECT_FALSE(send_inline_key(vk::Tab, 0, *session, *snapshot, ticket, runtime));
  EXPECT_TRUE(input().sent().empty());

  // Only the ticket is replaced. The old snapshot still passes, which shows that the refusal just
  // before was due to the deadline of 5000 ms.
  InlineTicket fresh{7, 60'000, &generation};
  EXPECT_TRUE(send_inline_key(vk::Tab, 0, *session, *snapshot, fresh, runtime));
}

}  // namespace
}  // namespace win
