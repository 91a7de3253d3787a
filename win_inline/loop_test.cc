// The inline runtime loop on the simulated desktop and virtual time: following a field, asking
// the page, showing, accepting, typing, verifying and reporting.
#include "win_inline/loop.h"

#include <gtest/gtest.h>

#include "core/settings.h"
#include "inline/channel.h"
#include "inline/commands.h"
#include "inline/control.h"
#include "inline/hooks.h"
#include "inline/runtime.h"
#include "inline/shared.h"
#include "inline/test_fixture.h"
#include "platform/sim/builders.h"
#include "platform/sim/chat_builders.h"

namespace win_inline {
namespace {

using namespace std::chrono_literals;
using shell::Json;

// The rectangles read as left, top, right, bottom: the field is 800 by 50 pixels and lies wholly
// inside the window. A second field, where a test needs one, sits at 700 to 750, so the two do not
// overlap.
constexpr desktop::Rect kWindow{100, 100, 1100, 900};
constexpr desktop::Rect kField{200, 800, 1000, 850};

// The hooks' view of the simulated desktop, with the program clock on virtual time.
class TestHookEnv final : public inline_::HookEnv {
 public:
  // The clock comes in as a function, so each reading follows virtual time as it moves on. The
  // desktop is held by reference and must outlive this object.
  TestHookEnv(sim::Desktop& sim, std::function<std::uint64_t()> now) : sim_(sim), now_(std::move(now)) {}
  std::int16_t key_state(std::uint16_t vk) noexcept override { return sim_.async_key_state(vk); }
  std::uintptr_t foreground_window() noexcept override {
    return static_cast<std::uintptr_t>(sim_.foreground_window());
  }
  // Hook messages take the same way as the control operations and capture results that the tests
  // send, so the loop takes them on a tick and not inside the key press.
  bool try_post(inline_::InlineRuntimeMessage&& message) noexcept override {
    return inline_::send_to_runtime(std::move(message));
  }
  // This fixed wall time equals the starting value of the fixture's wall_, so the hooks and the
  // loop agree on it. It does not move when virtual time advances.
  std::uint64_t wall_ms() noexcept override { return 1'700'000'000'000; }
  std::uint64_t now_ms() noexcept override { return now_(); }

 private:
  sim::Desktop& sim_;
  std::function<std::uint64_t()> now_;
};

// Runs the real hook functions and the real loop against a simulated desktop. Taps go through the
// installed hooks, whose messages wait in the channel until run() ticks the loop. What the loop
// does is then read from its state, from the events sent to the windows and from the simulated
// fields. Tests with several cases build a new loop for each case and clear the recorded events,
// because the desktop, the clock and the process-wide flags carry over.
class LoopTest : public inline_::testing::InlineAppTest {
 protected:
  // The inline_ flags are process-wide atomics that outlive a test, so they are put back to zero
  // before any hook or loop can read them.
  void SetUp() override {
    InlineAppTest::SetUp();
    inline_::input_generation.store(0);
    inline_::accept_in_flight.store(false);
    inline_::pause_until_ms.store(0);
    inline_::target_window.store(0);
    inline_::swallowed_keys.store(0);
    sim_.set_uia_call_cost(std::chrono::microseconds(0));  // ticks fall on the 150 ms grid
    // Both windows start hidden, so a later visible state can only come from the loop's work. They
    // must exist before ghost_visible() is called, since it dereferences the window state without
    // checking.
    ASSERT_TRUE(app_.create_window(shell::WindowConfig{.label = "inline-ghost", .visible = false}));
    ASSERT_TRUE(app_.create_window(shell::WindowConfig{.label = "inline-debug", .visible = false}));
    // The simulated input calls the hook function directly with hook_env_. What it returns decides
    // whether the key goes on to the focused field, which the tests check through delivered().
    keyboard_ = sim_.input().set_keyboard_hook(
        [this](int code, desktop::KeyMessage message, const desktop::KeyboardHookEvent& event) noexcept {
          return inline_::inline_keyboard_hook(hook_env_, code, message, event);
        });
    mouse_ = sim_.input().set_mouse_hook(
        [this](int code, desktop::MouseMessage message, const desktop::MouseHookEvent& event) noexcept {
          return inline_::inline_mouse_hook(hook_env_, code, message, event);
        });
  }
  // The hooks go first because their lambdas use this fixture. The loop follows before the base
  // class tears down the application it refers to, and the flags are cleared so that a swallowed
  // key or a ready suggestion does not leak into the next test.
  void TearDown() override {
    sim_.input().unhook(keyboard_);
    sim_.input().unhook(mouse_);
    loop_.reset();
    inline_::accept_in_flight.store(false);
    inline_::swallowed_keys.store(0);
    inline_::suggestion_ready.store(false);
    InlineAppTest::TearDown();
  }

  // Whole milliseconds since the simulated clock started, rounded down. The loop, the composer
  // part and the hooks all read this one function, so their deadlines can be compared.
  std::uint64_t virtual_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_.elapsed()).count());
  }

  // Builds what the loop gets from outside. The lambdas capture the fixture, so changing wall_,
  // cloud_ or hold_captures_ takes effect while a loop is already running.
  LoopEnv env() {
    LoopEnv e;
    e.program_ms = [this] { return virtual_ms(); };
    e.wall_ms = [this] { return wall_; };
    // The read runs at once on the test's thread and queues its result like the real one.
    e.spawn_capture = [this](std::uint64_t capture, const std::string& key, desktop::WindowHandle window,
                             std::uint64_t generation) {
      // Counted before the hold check, so captures_ includes reads that were started but whose
      // result is being withheld.
      ++captures_;
      // A held read is reported as started, but nothing is read and no result arrives. The test
      // later passes the stored arguments to context_capture_thread itself, which lets it choose
      // when the read happens and what the field looks like by then.
      if (hold_captures_) {
        held_.push_back({capture, key, window, generation});
        return true;
      }
      context_capture_thread(app_, capture, key, window, generation, cloud_);
      return true;
    };
    // The composer part shares the hooks' input counter and pause deadline, so a key press seen by
    // the hook is also visible here.
    e.composer.now_ms = [this] { return virtual_ms(); };
    e.composer.generation = &inline_::input_generation;
    e.composer.pause_deadline = &inline_::pause_until_ms;
    // No screen is captured: the request is only recorded, and the test has to answer it with a
    // ComposerUpdate message that carries the same request.
    e.composer.request_capture = [this](const win::ComposerRequest& request, const std::string&) {
      composer_requests_.push_back(request);
      return true;
    };
    e.cloud_recognition_on = &cloud_;
    return e;
  }

  // Emplacing destroys a previous loop and starts with fresh state, so the reply cache and the
  // request numbers begin anew. Passing false for hooks tells the loop that key handling did not
  // start.
  void start_loop(bool hooks = true) {
    auto session = win::open_uia_session();
    ASSERT_TRUE(session);
    loop_.emplace(app_, *channel_, std::move(*session), hooks, env(), clock_, clock_.now());
  }

  // Ticks the loop for `d` of virtual time, as its runner would.
  void run(std::chrono::milliseconds d) {
    // The clock moves by whole pauses, so the run can overshoot: run(1ms) still makes one tick and
    // moves on 150 ms when that is the pause. With that pause, run(300ms) makes two ticks: the
    // first finds the field and has its context read, the second takes the result and sends the
    // request.
    const auto until = clock_.elapsed() + d;
    while (clock_.elapsed() < until) {
      // Unlike InlineLoop::wait, this steps over the full pause even if a message is already
      // queued. A result queued during one tick is therefore taken by the next, one pause later.
      const auto pause = loop_->tick(loop_->now());
      // Lets the work queued by the tick finish before time moves, so that events and window
      // states are up to date when the next tick runs or the test looks.
      harness_->run_until_idle();
      clock_.advance(pause);
    }
  }

  // All these windows belong to the one process started in notes_, so the loop reports the
  // application as "Notes". The white fill is what the diagnostic later gives as the background
  // "#ffffff".
  desktop::WindowHandle show_notes(std::vector<sim::ElementSpec> children) {
    auto window = sim::open_in_front(sim_, notes_, kWindow, std::move(children), "Notes");
    sim_.set_window_look(window, {.fill = 0xFFFFFF});
    return window;
  }
  // The field takes the focus unless told otherwise, so a second field in the same window has to
  // be passed false.
  static sim::ElementSpec field(std::string id, std::string label, desktop::Rect rect = kField, bool focused = true,
                                std::string_view text = "") {
    auto f = sim::edit_field(std::move(id), std::move(label), text, rect);
    f.focused = focused;
    return f;
  }

  // Collects the requests recorded since the last clear_events(), oldest first. A test that needs
  // the current one takes back(), and a loop over cases must clear the events for its counts to
  // hold.
  std::vector<Json> requests() { return harness_->payloads("main", "inline-request"); }
  // The code is sent under both "code" and "errorCode". Values left out go as null, so a plain
  // text reply still carries all the keys.
  void reply(const std::string& id, Json text, Json code = nullptr, Json error = nullptr) {
    inline_::inline_control(app_, Json{{"op", "reply"}, {"id", id}, {"text", text}, {"error", error},
                                       {"code", code}, {"errorCode", code}});
  }
  void surface_ready() { inline_::inline_control(app_, Json{{"op", "surface-ready"}, {"label", "inline-ghost"}}); }
  bool ghost_visible() { return harness_->window_state("inline-ghost")->visible; }
  const InlineLoopState& s() { return loop_->state(); }
  std::string status() { return s().status_text; }
  // Reads the diagnostic as it was written to the settings file, and gives nothing if the file has
  // not been written.
  std::optional<Json> diagnostic() {
    auto text = app::read_setting(app_, "inline-status.json");
    if (!text) return std::nullopt;
    return Json::parse(*text);
  }

  // The road up to a suggestion on screen in the form field "Имя".
  desktop::WindowHandle suggestion_shown(const std::string& text = "Иван Петров") {
    // Needs cleared events and no running suggestion, since it expects exactly one request from
    // its new loop. Two ticks lead to the request and two more let the reply be taken and drawn.
    // The surface is announced first because without it nothing is drawn.
    auto window = show_notes({field("f", "Имя")});
    start_loop();
    surface_ready();
    run(300ms);
    EXPECT_EQ(requests().size(), 1u);
    reply(requests().back()["id"], text);
    run(300ms);
    EXPECT_TRUE(ghost_visible());
    EXPECT_TRUE(inline_::suggestion_ready.load());
    return window;
  }

  // The arguments of one withheld read. The capture number and the generation must be handed back
  // unchanged, since the loop uses the number to tell an older result from the one it waits for.
  struct Held {
    std::uint64_t capture;
    std::string key;
    desktop::WindowHandle window;
    std::uint64_t generation;
  };

  // Declared before loop_, which is built on this channel. Members are destroyed in reverse order,
  // so the channel outlives the loop even if TearDown did not reset it.
  inline_::testing::ScopedRuntimeChannel channel_;
  TestHookEnv hook_env_{sim_, [this] { return virtual_ms(); }};
  std::optional<InlineLoop> loop_;
  std::atomic<bool> cloud_{false};
  std::uint64_t wall_ = 1'700'000'000'000;
  int captures_ = 0;
  bool hold_captures_ = false;
  std::vector<Held> held_;
  std::vector<win::ComposerRequest> composer_requests_;
  // A member and not a local, because the case lambdas capture only this and read the handle when
  // they are called, after the window has been opened.
  desktop::WindowHandle window_ = 0;
  desktop::HookHandle keyboard_ = 0;
  desktop::HookHandle mouse_ = 0;
  desktop::ProcessId notes_ = sim_.start_process({.image_path = "C:\\Apps\\Notes.exe"});
};

// Follows one suggestion along its whole path: the request, the waiting text, the reply, the Tab,
// the typing, the check of the field, and then the watch that notices what the user makes of the
// inserted text.
TEST_F(LoopTest, AFocusedEmptyFieldIsSuggestedAcceptedTypedVerifiedAndWatched) {
  auto window = show_notes({field("f", "Имя")});
  start_loop();
  surface_ready();
  run(300ms);

  ASSERT_EQ(requests().size(), 1u);
  const Json request = requests()[0];
  // The key depends on the window handle, so it is taken from the request itself and only its
  // beginning is checked below. Comparing the whole dump makes an extra or a missing entry fail as
  // well.
  const std::string field_key = request["conversationId"];
  EXPECT_EQ(request.dump(), Json({{"app", "Notes"}, {"context", "Поле формы: Имя"}, {"conversationId", field_key},
                                  {"id", "1"}, {"kind", "field"}, {"label", "Имя"}, {"messages", Json::array()}})
                                .dump());
  EXPECT_TRUE(field_key.starts_with(std::to_string(static_cast<std::intptr_t>(window)) + ":["));
  EXPECT_EQ(status(), "Готовлю сообщение…");
  EXPECT_TRUE(ghost_visible()) << "the waiting text is drawn";
  EXPECT_EQ(harness_->payloads("main", "inline-render").back()["text"], "Готовлю сообщение…");
  EXPECT_EQ(harness_->payloads("main", "inline-render").back()["actionable"], false);
  // The waiting text is visible but not actionable, so Tab and the arrow keys must still belong to
  // the application at this point.
  EXPECT_FALSE(inline_::suggestion_ready.load());
  EXPECT_EQ(inline_::inline_user_status(app_)->title, "Готовлю сообщение…");

  reply("1", "Иван Петров");
  run(300ms);
  EXPECT_EQ(status(), "Подсказка готова. Tab или → вставят её в поле");
  EXPECT_EQ(harness_->payloads("main", "inline-render").back()["text"], "Иван Петров");
  EXPECT_TRUE(inline_::suggestion_ready.load());
  EXPECT_EQ(inline_::inline_user_status(app_)->kind, "ready");
  auto d = diagnostic();
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)["previewVisible"], true);
  EXPECT_EQ((*d)["suggestion"], true);
  EXPECT_EQ((*d)["app"], "Notes");
  EXPECT_EQ((*d)["background"], "#ffffff");

  // The tap only queues the accept. The next tick types the text and the one after it compares the
  // field with the suggestion, so the 300 ms that follow are enough for "inserted".
  sim_.input().tap({desktop::vk::Tab});
  EXPECT_TRUE(sim_.input().delivered().empty()) << "the hook keeps the Tab from the field";
  run(300ms);
  EXPECT_EQ(sim_.field("f").utf8(), "Иван Петров");
  EXPECT_EQ(s().accept_outcome, "inserted");
  EXPECT_EQ(status(), "Ответ вставлен. Сообщение не отправлено");
  EXPECT_FALSE(inline_::accept_in_flight.load());
  EXPECT_EQ(harness_->payloads("main", "inline-metric").back(),
            (Json{{"name", "inline_inserted"}, {"props", {{"host_app", "Notes"}, {"ok", true}}}}));
  EXPECT_FALSE(ghost_visible());

  // The user corrects the text, then sends the message: the field empties.
  sim_.field("f").set_text("Иван Петрович");
  // The watch has to see the corrected text before the field empties, because the last text before
  // the emptying is what it reports as final. Setting both texts without a tick between them would
  // hide the correction.
  run(300ms);
  sim_.field("f").set_text("");
  run(300ms);
  EXPECT_EQ(harness_->payloads("main", "inline-correction").back(),
            (Json{{"original", "Иван Петров"}, {"final", "Иван Петрович"}}));
  const Json edited = harness_->payloads("main", "inline-metric").back();
  EXPECT_EQ(edited["name"], "inline_edited");
  EXPECT_EQ(edited["props"]["host_app"], "Notes");
  EXPECT_FALSE(s().watch);

  // The sent message releases its context: the emptied field is offered it again.
  run(1'200ms);  // polling resumes 1.4 s after the accept
  EXPECT_TRUE(ghost_visible());
  // No second reply is sent, so the text can only come from the answer kept for this context.
  EXPECT_EQ(s().suggestion, "Иван Петров");
}

// After the typing the outcome stays "verifying" until the field has been compared. Each case
// disturbs that stretch, and in none of them may an insertion metric be sent or a watch be left
// behind.
TEST_F(LoopTest, AfterTypingTheFieldMustHoldExactlyTheSuggestion) {
  struct Case {
    const char* name;
    std::function<void()> after_key;
    std::string outcome;
    bool metric;
  };
  const Case cases[] = {
      {"the application changed the text", [this] { sim_.field("f").set_text("Иван Петров!"); },
       "verification_expired_or_input_changed", false},
      {"the window closed", [this] { sim_.close_window(window_); }, "verification_focus_changed", false},
      {"switched off before the check", [this] { state().enabled.store(false); }, "inserted", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case switches suggestions off, and the setting would otherwise stay off for
    // whatever follows it.
    state().enabled.store(true);
    window_ = suggestion_shown();
    sim_.input().tap({desktop::vk::Tab});
    run(150ms);  // typed
    ASSERT_EQ(s().accept_outcome, "verifying");
    c.after_key();
    // With the second run this makes 3.2 s after the typing, long enough for a check that keeps
    // finding the wrong text to give up. Switching off in the meantime still ends as "inserted",
    // but without the metric.
    run(2'900ms);
    run(300ms);
    EXPECT_EQ(s().accept_outcome, c.outcome);
    EXPECT_EQ(harness_->payloads("main", "inline-metric").empty(), !c.metric);
    EXPECT_FALSE(s().watch);
    EXPECT_FALSE(inline_::accept_in_flight.load());
    if (sim_.is_window_visible(window_)) sim_.close_window(window_);
    loop_.reset();
    harness_->clear_events();
  }
}

// Tab and a plain Right are used up by the accept. Ctrl+Right, End and Home are sent to the field
// once more after the text, so their own movement happens too: Home ends at position 0, the others
// at the end, which is 4 + 1 + 6 = 11 units.
TEST_F(LoopTest, TheAcceptingKeysOwnMovementFollowsTheText) {
  struct Case {
    const char* name;
    std::uint16_t key;
    bool ctrl;
    bool sent_again;  // after the text, the key goes to the field for its own movement
    std::size_t caret;
  };
  // "Иван Петров" is 11 UTF-16 units.
  const Case cases[] = {
      {"Ctrl+Right", desktop::vk::Right, true, true, 11}, {"Tab", desktop::vk::Tab, false, false, 11},
      {"Right", desktop::vk::Right, false, false, 11},    {"End", desktop::vk::End, false, true, 11},
      {"Home", desktop::vk::Home, false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window_ = suggestion_shown();
    // The list of sent batches keeps growing over the cases, so only the difference counts: one
    // batch for the text and, where the key is repeated, a second one.
    const auto before = sim_.input().sent().size();
    if (c.ctrl) sim_.input().press(desktop::vk::Control);
    sim_.input().tap({c.key});
    // Ctrl is let go before the loop ticks, so the accept need not wait for it. The repeated key
    // must then bring its own Ctrl, which the check of the last batch looks for, and must not
    // bring one for End or Home.
    if (c.ctrl) sim_.input().release(desktop::vk::Control);
    run(450ms);
    EXPECT_EQ(s().accept_outcome, "inserted");
    EXPECT_EQ(sim_.field("f").utf8(), "Иван Петров");
    EXPECT_EQ(sim_.field("f").selections.front().start, c.caret);
    const auto sent = sim_.input().sent();
    ASSERT_EQ(sent.size(), before + (c.sent_again ? 2 : 1)) << "the text, then at most the key";
    if (c.sent_again) {
      const auto& nav = sent.back().inputs;
      EXPECT_TRUE(std::ranges::any_of(nav, [&](const desktop::KeyInput& k) { return k.vk == c.key; }));
      EXPECT_EQ(std::ranges::any_of(nav,
                                    [](const desktop::KeyInput& k) {
                                      return k.vk == desktop::vk::Control || k.vk == desktop::vk::LControl;
                                    }),
                c.ctrl);
    }
    sim_.close_window(window_);
    loop_.reset();
    harness_->clear_events();
    inline_::swallowed_keys.store(0);
  }
}

// A composer is not asked about as quickly as a form field. The screen recognition has to keep
// answering that only the placeholder is there, so this test supplies those answers between ticks.
TEST_F(LoopTest, AnAgentHostComposerIsSuggestedOnlyOnceTheScreenShowsItSettled) {
  const desktop::ProcessId codex = sim_.start_process({.image_path = "C:\\Tools\\codex.exe"});
  auto composer = sim::message_composer("f", kField);
  composer.focused = true;
  // The placeholder is a text element inside the field's rectangle, so the composer is not simply
  // empty to look at.
  composer.children.push_back(sim::text_item("Ask Codex to do anything", {210, 805, 600, 845}));
  auto window = sim::open_in_front(sim_, codex, kWindow,
                                   {sim::text_item("Привет! Когда встречаемся?", {150, 250, 500, 274}),
                                    sim::timed_message("В шесть у офиса", "Sent at 10:02", {700, 300, 1050, 350}),
                                    composer},
                                   "Codex");
  sim_.set_window_look(window, {.fill = 0xFFFFFF});
  start_loop();
  surface_ready();

  // The recognition answers every capture of the composer with "placeholder only".
  std::size_t answered = 0;
  // Each turn answers the requests made so far and then runs a single tick, since run(1ms) moves
  // on by one whole pause. The counter lives outside the lambda, so no request is answered twice
  // over several calls.
  auto run_answered = [&](std::chrono::milliseconds d) {
    const auto until = clock_.elapsed() + d;
    while (clock_.elapsed() < until) {
      for (; answered < composer_requests_.size(); ++answered) {
        inline_::send_to_runtime(inline_::msg::ComposerUpdate{std::make_shared<const win::ComposerResultMessage>(
            win::ComposerResultMessage{composer_requests_[answered], win::ComposerVerdict::PlaceholderOnly})});
      }
      run(std::chrono::milliseconds(1));
    }
  };
  // Nothing may be asked in the first 1.5 s although answers keep coming. By 3.5 s there must be
  // exactly one request, with the two visible messages as its chat.
  run_answered(1'500ms);
  EXPECT_TRUE(inline_::composer_mode.load());
  EXPECT_FALSE(composer_requests_.empty());
  EXPECT_TRUE(requests().empty()) << "not settled yet";
  run_answered(2'000ms);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0]["kind"], "chat");
  EXPECT_EQ(requests()[0]["messages"].size(), 2u);
  EXPECT_FALSE(ghost_visible()) << "no waiting text over a composer";

  reply(requests()[0]["id"], "Договорились!");
  run_answered(300ms);
  ASSERT_TRUE(ghost_visible());
  ASSERT_TRUE(inline_::suggestion_ready.load());
  EXPECT_NE(inline_::composer_ready_until_ms.load(), 0u);

  sim_.input().tap({desktop::vk::Tab});
  run_answered(600ms);
  EXPECT_EQ(sim_.field("f").utf8(), "Договорились!");
  EXPECT_EQ(s().accept_outcome, "inserted");
  // This fixture's SetUp and TearDown do not touch this process-wide flag, so it is cleared here
  // for the tests that follow with plain form fields.
  inline_::composer_mode.store(false);
}

// Each change is tried on both sides of the reply. Before it, the request must be cancelled and
// its late answer ignored; after it, the shown suggestion must disappear and give the keys back.
TEST_F(LoopTest, TheFieldMovingOnAtEachStepStopsTheRoad) {
  struct Case {
    const char* name;
    std::function<void()> before_reply;  // nothing: reply first, then the change
    std::function<void()> change;
    const char* status;
  };
  // With no application in front there is no field to wait for either.
  const char* const waits_field = "Ожидаю пустое поле";
  const char* const waits_app = "Ожидаю приложение с доступным полем ввода";
  auto other_field = [this] { sim_.focus("g"); };
  auto typed = [this] { sim_.field("f").set_text("Ив"); };
  // Kept outside the lambda so the loop can close the window at the end of the case. It stays 0 in
  // the cases that do not open one.
  desktop::WindowHandle own = 0;
  auto focus_lost = [&] {
    own = sim_.open_window({.pid = sim_.own_pid()});
    sim_.activate(own);
  };
  auto closed = [this] { sim_.close_window(window_); };
  const Case cases[] = {
      {"another field before the reply", other_field, nullptr, waits_field},
      {"user typing before the reply", typed, nullptr, waits_field},
      {"focus lost before the reply", focus_lost, nullptr, waits_field},
      {"window closed before the reply", closed, nullptr, waits_app},
      {"another field while shown", nullptr, other_field, waits_field},
      {"user typing while shown", nullptr, typed, waits_field},
      {"focus lost while shown", nullptr, focus_lost, waits_field},
      {"window closed while shown", nullptr, closed, waits_app},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second field already holds text, so moving to it leaves no empty field to suggest for,
    // and the status goes back to waiting.
    window_ = show_notes({field("f", "Имя"), field("g", "Фамилия", {200, 700, 1000, 750}, false, "Петров")});
    start_loop();
    surface_ready();
    run(300ms);
    ASSERT_FALSE(requests().empty());
    const std::string id = requests().back()["id"];
    if (c.before_reply) {
      c.before_reply();
      run(300ms);
      EXPECT_EQ(harness_->payloads("main", "inline-cancel").back(), (Json{{"id", id}}));
      // The page may answer after the cancel. The id no longer matches a request in flight, so the
      // text must not become a suggestion.
      reply(id, "Иван");
      run(300ms);
      EXPECT_FALSE(s().suggestion);
    } else {
      reply(id, "Иван");
      run(300ms);
      ASSERT_TRUE(ghost_visible());
      c.change();
      run(300ms);
    }
    EXPECT_FALSE(ghost_visible());
    EXPECT_FALSE(inline_::suggestion_ready.load());
    EXPECT_EQ(status(), c.status);
    sim_.close_window(window_);
    // The handle is set back to 0 in the same step, so the next case does not close this window a
    // second time.
    sim_.close_window(std::exchange(own, 0));
    loop_.reset();
    harness_->clear_events();
  }
}

// The change falls between the key, which the hook has already taken, and the tick that would type
// the text. The accept must then give its reason as the outcome and release the in-flight flag,
// leaving the field empty.
TEST_F(LoopTest, AnAcceptIsRefusedWhenTheFieldOrTheInputChanged) {
  struct Case {
    const char* name;
    std::function<void()> after_key;
    const char* outcome;
  };
  const Case cases[] = {
      {"typing after the key", [] { inline_::input_generation.fetch_add(1); }, "input_changed"},
      {"another field after the key", [this] { sim_.focus("g"); }, "field_changed"},
      {"window closed after the key", [this] { sim_.close_window(window_); }, "field_changed"},
      {"suggestions switched off", [this] { state().enabled.store(false); }, "disabled"},
      {"the system drops the typed keys", [this] { sim_.input().limit_next_send(0); }, "input_injection_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state().enabled.store(true);
    window_ = show_notes({field("f", "Имя"), field("g", "Фамилия", {200, 700, 1000, 750}, false, "Петров")});
    start_loop();
    surface_ready();
    run(300ms);
    reply(requests().back()["id"], "Иван");
    run(300ms);
    ASSERT_TRUE(inline_::suggestion_ready.load());
    sim_.input().tap({desktop::vk::Tab});
    c.after_key();
    run(1'050ms);  // a field gone is looked for again for a second
    EXPECT_EQ(s().accept_outcome, c.outcome);
    EXPECT_EQ(status(), "Вставка отменена: поле или ввод изменились");
    EXPECT_FALSE(inline_::accept_in_flight.load());
    if (sim_.is_window_visible(window_)) {
      EXPECT_EQ(sim_.field("f").utf8(), "");
      sim_.close_window(window_);
    }
    loop_.reset();
    harness_->clear_events();
    inline_::swallowed_keys.store(0);
  }
}

// The focus is away for 600 ms, less than the second for which a missing field is looked for
// again, so the accept must survive both before the typing and during the check.
TEST_F(LoopTest, AFieldOutOfFocusForAMomentAfterTheKeyStillGetsTheText) {
  // As where taking the key grabs the keyboard: the field loses the focus and gets it back.
  struct Case {
    const char* name;
    bool before_typing;
  };
  for (const Case c : {Case{"before typing", true}, Case{"while verifying", false}}) {
    SCOPED_TRACE(c.name);
    window_ = show_notes({field("f", "Имя"), field("g", "Фамилия", {200, 700, 1000, 750}, false, "Петров")});
    start_loop();
    surface_ready();
    run(300ms);
    reply(requests().back()["id"], "Иван");
    run(300ms);
    ASSERT_TRUE(inline_::suggestion_ready.load());
    sim_.input().tap({desktop::vk::Tab});
    if (!c.before_typing) {
      // One tick is enough to type the text, so the focus is then lost in the checking stage.
      run(150ms);
      ASSERT_EQ(s().accept_outcome, "verifying");
    }
    sim_.focus("g");
    run(600ms);
    sim_.focus("f");
    run(300ms);
    EXPECT_EQ(sim_.field("f").utf8(), "Иван");
    EXPECT_EQ(s().accept_outcome, "inserted");
    sim_.close_window(window_);
    loop_.reset();
    harness_->clear_events();
    inline_::swallowed_keys.store(0);
  }
}

// Typing while Ctrl is down could act as shortcuts, so the accept stays queued. After 6,000 ms it
// still waits; 600 ms more passes the limit of 6,500 and ends it with nothing typed.
TEST_F(LoopTest, AnAcceptWaitsForReleasedModifiersAtMost6500Ms) {
  suggestion_shown();
  // Ctrl+Right accepts; Ctrl stays held.
  sim_.input().press(desktop::vk::Control);
  sim_.input().tap({desktop::vk::Right});
  run(6'000ms);
  EXPECT_EQ(s().accept_outcome, "queued");
  EXPECT_EQ(inline_::inline_user_status(app_)->title, "Проверяю контекст перед вставкой…");
  run(600ms);
  EXPECT_EQ(s().accept_outcome, "accept_timeout");
  sim_.input().release(desktop::vk::Control);
  EXPECT_EQ(sim_.field("f").utf8(), "");
}

// Reads are held back so the context grows old while the suggestion stays on screen. The accept
// then has to wait for a new read, and what that read finds decides between typing and giving up.
TEST_F(LoopTest, AnOldContextIsReadAgainBeforeTyping) {
  struct Case {
    const char* name;
    const char* label;  // the field's label when it is read again
    const char* outcome;
  };
  const Case cases[] = {
      {"unchanged", "Имя", "inserted"},
      // A new context voids the suggestion made for the old one.
      {"changed", "Имя и фамилия", "reply_missing"},
      // A label too short to say anything leaves no context to check the suggestion against.
      {"without context", "Я", "context_unsettled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window_ = suggestion_shown();
    hold_captures_ = true;
    run(2'500ms);
    ASSERT_FALSE(held_.empty());
    sim_.input().tap({desktop::vk::Tab});
    run(600ms);
    EXPECT_EQ(sim_.field("f").utf8(), "") << "nothing is typed before the context was read again";
    EXPECT_EQ(s().accept_outcome, "queued");
    hold_captures_ = false;
    // The label changes before the withheld reads are carried out, so they see the new name and
    // not the one on which the suggestion was based.
    sim_.node("f")->spec.name = c.label;
    // All withheld reads are carried out with their own numbers, because the loop may have started
    // more than one in the meantime and waits for the latest.
    for (const auto& h : held_) context_capture_thread(app_, h.capture, h.key, h.window, h.generation, cloud_);
    run(300ms);
    EXPECT_EQ(s().accept_outcome, c.outcome);
    const bool typed = std::string_view(c.outcome) == "inserted";
    EXPECT_EQ(sim_.field("f").utf8(), typed ? "Иван Петров" : "");
    if (!typed) {
      EXPECT_EQ(status(), "Вставка отменена: поле или ввод изменились");
    }
    EXPECT_FALSE(inline_::accept_in_flight.load());
    sim_.close_window(window_);
    loop_.reset();
    held_.clear();
    harness_->clear_events();
    inline_::swallowed_keys.store(0);
  }
}

// A reply counts only if its id is a string equal to that of the request in flight. The cases then
// show how text, code and error are turned into a status, a detail and possibly a suggestion.
TEST_F(LoopTest, RepliesAreMatchedAndJudged) {
  struct Case {
    const char* name;
    Json text, code, error;
    const char* status;
    std::string detail;
    bool suggestion;
  };
  const Case cases[] = {
      {"text", "Иван", nullptr, nullptr, "Подсказка готова. Tab или → вставят её в поле", "", true},
      {"skip", nullptr, "skip", nullptr, "Для этого контекста нет короткой подсказки", "", false},
      {"text that is not plain", "{\"a\": 1}", nullptr, nullptr, "Для этого контекста нет короткой подсказки", "",
       false},
      {"error without a code", nullptr, nullptr, "boom", "Не удалось получить подсказку. Можно повторить",
       "Не удалось получить ответ. Попробуйте ещё раз", false},
      {"offline", nullptr, "offline", "x", "Не удалось получить подсказку. Можно повторить",
       "Нет соединения. Попробуйте ещё раз", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window_ = show_notes({field("f", "Имя")});
    start_loop();
    surface_ready();
    run(300ms);
    const std::string id = requests().back()["id"];
    // Stale ids and ids that are not strings change nothing.
    inline_::inline_control(app_, Json{{"op", "reply"}, {"id", 1}, {"text", "x"}});
    reply("99", "x");
    run(150ms);
    // Still in flight after both wrong replies, which shows they neither answered nor cancelled
    // the request.
    ASSERT_TRUE(s().in_flight);
    reply(id, c.text, c.code, c.error);
    run(150ms);
    EXPECT_FALSE(s().in_flight);
    EXPECT_EQ(status(), c.status);
    EXPECT_EQ(s().suggestion.has_value(), c.suggestion);
    EXPECT_EQ(inline_::inline_user_status(app_)->detail, c.detail);
    sim_.close_window(window_);
    loop_.reset();
    harness_->clear_events();
  }
}

// With no "main" window the request cannot be delivered. That happens in the tick at 150 ms, so
// the 2 s wait ends at 2,150 ms: there must be no request by 1,800 ms and exactly one by 2,800 ms.
TEST_F(LoopTest, ARequestNobodyCanAnswerIsMadeAgainAfterItsBackOff) {
  show_notes({field("f", "Имя")});
  ASSERT_TRUE(app_.window("main")->destroy());  // the page of "main" answers requests
  start_loop();
  run(300ms);
  EXPECT_EQ(status(), "Не удалось начать генерацию, попробую ещё раз");
  EXPECT_FALSE(s().in_flight);
  ASSERT_TRUE(app_.create_window(shell::WindowConfig{.label = "main"}));
  run(1'500ms);
  EXPECT_TRUE(requests().empty()) << "a failed context waits 2 s";
  run(1'000ms);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(status(), "Готовлю сообщение…");
}

// The second window has another label and so another context, which makes its own request. Going
// back to the first window must bring its answer from the cache without asking the page.
TEST_F(LoopTest, AnAnsweredContextReachedAgainReusesItsSuggestion) {
  auto first = suggestion_shown("Иван");
  auto other = show_notes({field("x", "Город", {200, 600, 1000, 650})});
  run(2'500ms);  // requests are at least 2 s apart
  ASSERT_EQ(requests().size(), 2u);
  sim_.activate(first);
  run(600ms);
  EXPECT_EQ(requests().size(), 2u) << "no new request";
  EXPECT_EQ(s().suggestion, "Иван");
  EXPECT_TRUE(inline_::suggestion_ready.load());
  (void)other;
}

// After Esc the context is marked as done and its answer is still cached. A reset must drop both
// and also lift the 2 s spacing, as the second request is expected about 1.2 s after the first.
// Setting the switch to the value it already has must drop neither.
TEST_F(LoopTest, AResetForgetsTheAnswersAndTheDoneContextsUnlessOnlyTheSwitchMoved) {
  struct Case {
    Json op;
    bool asks_again;
  };
  const Case cases[] = {
      {{{"op", "invalidate"}}, true},
      {{{"op", "retry"}}, true},
      {{{"op", "cloud"}, {"value", true}}, true},
      {{{"op", "excluded"}, {"apps", Json::array()}}, true},
      {{{"op", "enabled"}, {"value", true}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op.dump());
    window_ = suggestion_shown();
    // Esc: the answered context is done; its answer stays cached and it was asked for just now.
    sim_.input().tap({desktop::vk::Escape});
    run(150ms);
    ASSERT_FALSE(ghost_visible());
    inline_::inline_control(app_, c.op);
    run(600ms);
    // A personalisation change must not bring back the answer given before it.
    EXPECT_EQ(requests().size(), c.asks_again ? 2u : 1u);
    EXPECT_FALSE(s().suggestion);
    sim_.close_window(window_);
    loop_.reset();
    harness_->clear_events();
    inline_::swallowed_keys.store(0);
  }
}

// The keys are claimed only while there is something to accept: not during the waiting text, and
// no longer after Esc. Comparing with the complete list also catches a key that is missing or
// added.
TEST_F(LoopTest, TheAcceptingKeysAreHeldOnlyWhileASuggestionIsReady) {
  auto held = [&] { return sim_.input().held_for_hooks(); };
  const std::vector<desktop::KeyChord> accepting(inline_::held_keys().begin(), inline_::held_keys().end());
  auto window = show_notes({field("f", "Имя")});
  start_loop();
  surface_ready();
  run(300ms);
  ASSERT_TRUE(ghost_visible()) << "the waiting text";
  EXPECT_TRUE(held().empty()) << "nothing to accept yet";
  reply(requests().back()["id"], "Иван Петров");
  run(300ms);
  ASSERT_TRUE(inline_::suggestion_ready.load());
  EXPECT_EQ(held(), accepting);
  sim_.input().tap({desktop::vk::Escape});
  run(150ms);
  ASSERT_FALSE(ghost_visible());
  EXPECT_TRUE(held().empty());
  sim_.close_window(window);
}

TEST_F(LoopTest, CapturesThatFindNoContextBackOff) {
  // A one-letter label gives a form field no context.
  show_notes({field("f", "Я")});
  start_loop();
  surface_ready();
  std::vector<std::uint64_t> gaps;
  int seen = 0;
  std::uint64_t last = 0;
  // Stops once a gap of about 8 s has been seen, so the last three gaps are the three long delays.
  // The limit of 40 s of virtual time keeps a wrong back-off from looping forever.
  while (virtual_ms() < 40'000 && (gaps.empty() || gaps.back() < 7'900)) {
    run(150ms);
    if (captures_ != seen) {
      // The gap runs from one started read to the next, measured after the tick. The first read
      // has no predecessor and adds none.
      if (seen > 0) gaps.push_back(virtual_ms() - last);
      if (seen == 1) {
        EXPECT_EQ(status(), "Ожидаю пустое поле") << "the first empty read only hides";
      }
      last = virtual_ms();
      seen = captures_;
    }
  }
  // Empty reads within 2 s of the first are retried soon; then 650, 2,000, 5,000 and 8,000 ms.
  EXPECT_EQ(status(), "Видимого контекста для ответа нет");
  EXPECT_TRUE(requests().empty());
  // Three long gaps and at least one short one must be there, which also keeps the index n - 3
  // from wrapping below zero.
  ASSERT_GE(gaps.size(), 4u);
  const std::size_t n = gaps.size();
  // Each gap is the delay plus the tick that takes the result and the tick grid (at most 300 ms).
  const std::uint64_t delays[] = {2'000, 5'000, 8'000};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_GE(gaps[n - 3 + i], delays[i]);
    EXPECT_LE(gaps[n - 3 + i], delays[i] + 300);
  }
  // The early gaps include the delay of 650 ms, which with up to 300 ms of tick time gives 950,
  // still under the limit of 1,000.
  for (std::size_t i = 0; i + 3 < n; ++i) EXPECT_LT(gaps[i], 1'000u) << i;
}

TEST_F(LoopTest, SuspendStopsPollingForItsSeconds) {
  struct Case {
    Json seconds;
    std::uint64_t ms;
  };
  // Whole seconds from zero up are taken as they are: 60 gives 60,000 ms. A fraction or a negative
  // number is not rounded or refused but counts as one second.
  const Case cases[] = {{60, 60'000}, {0, 0}, {2.5, 1'000}, {-1, 1'000}};
  show_notes({field("f", "Имя")});
  start_loop();
  run(150ms);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds.dump());
    run(150ms);
    inline_::inline_control(app_, Json{{"op", "suspend"}, {"seconds", c.seconds}});
    run(150ms);
    // The deadline counts from the tick that took the message, one pause of 150 ms before the
    // present time. The tolerance of 160 covers that one tick of difference.
    EXPECT_NEAR(double(s().next_poll), double(virtual_ms() - 150 + c.ms), 160);
    if (c.ms > 0) {
      EXPECT_FALSE(s().target) << "nothing is polled";
      run(std::chrono::milliseconds(c.ms));
    }
    run(300ms);
    EXPECT_TRUE(s().target) << "polled again";
  }
  // A sum past the clock's end saturates rather than wrapping round to "now".
  inline_::inline_control(app_, Json{{"op", "suspend"}, {"seconds", std::numeric_limits<std::uint64_t>::max() / 10}});
  run(300ms);
  // The number of seconds is a tenth of the largest value, so turning it into milliseconds already
  // exceeds the range by about a hundred times. Both the product and the sum have to stop at the
  // maximum.
  EXPECT_EQ(s().next_poll, std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(s().target);
}

TEST_F(LoopTest, ExcludedApplicationsAndSitesAreNeverFollowed) {
  ASSERT_TRUE(inline_::exclude_inline_app(app_, "Notes", "Notes"));
  show_notes({field("f", "Имя")});
  start_loop();
  surface_ready();
  run(600ms);
  EXPECT_FALSE(s().target);
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(inline_::inline_user_status(app_)->kind, "excluded");
  EXPECT_EQ(inline_::inline_user_status(app_)->bundle, "Notes");
  // Only the exact bundle is excluded.
  ASSERT_TRUE(inline_::include_inline_app(app_, "Notes"));
  // The name in small letters differs from "Notes", so the comparison must respect case and the
  // field is followed again.
  ASSERT_TRUE(inline_::exclude_inline_app(app_, "notes", "notes"));
  run(600ms);
  EXPECT_TRUE(s().target);

  const desktop::ProcessId chrome = sim_.start_process({.image_path = "C:\\Browsers\\chrome.exe"});
  auto page = sim_.open_window(sim::browser_window(chrome, kWindow, "https://chatgpt.com/c/1", {field("b", "Имя")}));
  sim_.activate(page);
  run(600ms);
  EXPECT_FALSE(s().target);
  // The single request is the one Notes made once it was allowed again. The page in the browser
  // adds none, although this test never put it on the exclusion list.
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(LoopTest, ExcludingTheApplicationWhileShownTurnsTheNoticeAtOnce) {
  suggestion_shown();
  ASSERT_TRUE(inline_::exclude_inline_app(app_, "Notes", "Notes"));
  run(150ms);
  EXPECT_EQ(inline_::inline_user_status(app_)->kind, "excluded");
  EXPECT_FALSE(ghost_visible());
}

// The answer is kept in the state, but since the user cannot see it, suggestion_ready stays false
// and the accepting keys go to the application as usual.
TEST_F(LoopTest, WithoutTheSurfaceNothingIsDrawn) {
  show_notes({field("f", "Имя")});
  start_loop();
  run(300ms);
  reply(requests().back()["id"], "Иван");
  run(300ms);
  EXPECT_TRUE(s().suggestion);
  EXPECT_FALSE(ghost_visible());
  EXPECT_FALSE(inline_::suggestion_ready.load());
}

TEST_F(LoopTest, TheScreenshotPauseKeepsTheGhostWhileTheTargetIsInFront) {
  auto window = suggestion_shown();
  // wall_ stands still while virtual time runs, so this pause cannot run out by itself. Only the
  // application in front can end it here.
  inline_::pause_until_ms.store(wall_ + 15'000);
  const auto renders = harness_->payloads("main", "inline-render").size();
  run(600ms);
  EXPECT_TRUE(ghost_visible());
  EXPECT_EQ(harness_->payloads("main", "inline-render").size(), renders) << "not redrawn";
  // So does a screen-capture tool in front (the user takes the shot with it).
  for (const char* tool : {"C:\\Windows\\System32\\SnippingTool.exe", "C:\\Windows\\ScreenClippingHost.exe",
                           "C:\\Apps\\ScreenSketch.exe", "C:\\Windows\\System32\\ApplicationFrameHost.exe"}) {
    SCOPED_TRACE(tool);
    auto shooter = sim_.open_window({.pid = sim_.start_process({.image_path = tool})});
    sim_.activate(shooter);
    run(150ms);
    // The deadline must be unchanged as well as the ghost visible: a capture tool in front neither
    // ends the pause nor extends it.
    EXPECT_EQ(inline_::pause_until_ms.load(), wall_ + 15'000);
    EXPECT_TRUE(ghost_visible());
    sim_.close_window(shooter);
  }
  // Any other application in front ends the pause.
  auto other = sim_.open_window({.pid = sim_.start_process({.image_path = "C:\\Apps\\Calc.exe"})});
  sim_.activate(other);
  run(150ms);
  EXPECT_EQ(inline_::pause_until_ms.load(), 0u);
  (void)window;
}

TEST_F(LoopTest, ReportsOnlyWhatChanged) {
  show_notes({field("f", "Имя")});
  start_loop();
  run(300ms);
  const auto notices = harness_->payloads("main", "inline-status-changed").size();
  const auto diagnostics = harness_->payloads("inline-debug", "inline-diagnostic").size();
  ASSERT_GE(notices, 1u);
  ASSERT_GE(diagnostics, 1u);
  // With the file removed, a rewrite would show up as a new file, even one with the same content.
  std::filesystem::remove(file("inline-status.json"));
  run(150ms);
  EXPECT_EQ(harness_->payloads("main", "inline-status-changed").size(), notices);
  EXPECT_EQ(harness_->payloads("inline-debug", "inline-diagnostic").size(), diagnostics);
  EXPECT_FALSE(std::filesystem::exists(file("inline-status.json"))) << "an unchanged diagnostic is not written";

  // Keys in ascending byte order.
  auto last = harness_->payloads("inline-debug", "inline-diagnostic").back();
  std::vector<std::string> keys;
  for (auto it = last.begin(); it != last.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::ranges::is_sorted(keys));
  EXPECT_EQ(keys.size(), 15u);
}

// The "debug" operation toggles, so sending it twice shows and then hides the window, while
// "debug-hide" only ever hides.
TEST_F(LoopTest, DebugShowsAndHidesTheDiagnosticsWindow) {
  start_loop();
  inline_::inline_control(app_, Json{{"op", "debug"}});
  run(150ms);
  EXPECT_TRUE(state().debug.load());
  EXPECT_TRUE(harness_->window_state("inline-debug")->visible);
  inline_::inline_control(app_, Json{{"op", "debug"}});
  run(150ms);
  EXPECT_FALSE(harness_->window_state("inline-debug")->visible);
  const auto published = harness_->payloads("main", "inline-settings-changed").size();
  inline_::inline_control(app_, Json{{"op", "debug-hide"}});
  run(150ms);
  EXPECT_FALSE(harness_->window_state("inline-debug")->visible);
  // Hiding a window that is already hidden still publishes the settings, and does so exactly once.
  EXPECT_EQ(harness_->payloads("main", "inline-settings-changed").size(), published + 1);
}

TEST_F(LoopTest, TheStopMessageDoesNotEndTheLoopButTheTestPredicateDoes) {
  show_notes({field("f", "Имя")});
  start_loop();
  inline_::inline_control(app_, Json{{"op", "stop"}});
  int ticks = 0;
  std::stop_source never;
  // The predicate answers false 20 times and ends the loop on the 21st call, and the "stop"
  // message sent before must not end it sooner. If 3 of the 20 ticks were followed by a finished
  // read, 17 pauses of 150 ms would make 2,550 ms.
  run_inline_loop(*loop_, never.get_token(), [&] { return ++ticks > 20; });
  EXPECT_EQ(ticks, 21);
  EXPECT_TRUE(s().target);
  // Each finished context read is taken at once; every other tick waits out its pause.
  EXPECT_EQ(virtual_ms(), (20u - static_cast<unsigned>(captures_)) * 150u);
}

TEST_F(LoopTest, AMessageWaitingAfterATickIsTakenWithoutWaitingOutThePause) {
  show_notes({field("f", "Имя")});
  start_loop();
  surface_ready();
  std::stop_source never;
  // Ticks without moving the clock, so any time that passes below was spent in wait().
  auto tick = [&] {
    const auto pause = loop_->tick(loop_->now());
    harness_->run_until_idle();
    return pause;
  };
  // The field's context is read while the tick that found it runs.
  ASSERT_TRUE(loop_->wait(tick(), never.get_token()));
  EXPECT_EQ(virtual_ms(), 0u);
  const auto pause = tick();
  ASSERT_EQ(requests().size(), 1u);
  // The page answers while the loop waits.
  reply(requests().back()["id"], "Иван Петров");
  // The pause from the tick before the reply is used, as the waiting message must cut it short.
  // Virtual time is still 0 afterwards.
  ASSERT_TRUE(loop_->wait(pause, never.get_token()));
  EXPECT_EQ(virtual_ms(), 0u);
  tick();
  EXPECT_TRUE(inline_::suggestion_ready.load());
  // With nothing to do, the loop waits out its pause.
  ASSERT_TRUE(loop_->wait(tick(), never.get_token()));
  EXPECT_EQ(virtual_ms(), 150u);
}

TEST_F(LoopTest, WithoutHooksTheLoopNeverPolls) {
  show_notes({field("f", "Имя")});
  start_loop(false);
  run(600ms);
  EXPECT_FALSE(s().target);
  EXPECT_EQ(inline_::inline_user_status(app_)->title, "Не удалось запустить обработку клавиш");
}

// Both Esc and a click take the ghost away, but Esc marks the context as done while a click leaves
// it open. The same context therefore stays hidden for 5 s after Esc, and comes back within 3 s
// after a click.
TEST_F(LoopTest, EscHidesTheSuggestionUntilTheContextChangesAndAClickOnlyVoidsItsShowing) {
  suggestion_shown();
  sim_.input().tap({desktop::vk::Escape});
  run(150ms);
  EXPECT_FALSE(ghost_visible());
  EXPECT_EQ(status(), "Подсказка скрыта до изменения контекста");
  run(5'000ms);
  EXPECT_FALSE(ghost_visible()) << "the same context is not offered again";
  EXPECT_EQ(requests().size(), 1u);

  sim_.close_window(sim_.foreground_window());
  // A new loop has an empty cache and no done contexts, so the same field is asked about again and
  // the request count starts over.
  loop_.reset();
  harness_->clear_events();
  suggestion_shown("Пётр");
  sim_.input().mouse(desktop::MouseMessage::LeftDown);
  sim_.input().mouse(desktop::MouseMessage::LeftUp);
  run(150ms);
  EXPECT_FALSE(ghost_visible());
  EXPECT_FALSE(s().suggestion);
  run(3'000ms);
  EXPECT_TRUE(ghost_visible()) << "the answered context comes back from the cache";
  EXPECT_EQ(requests().size(), 1u);
}

// A reset does not stop a read that is already under way. Its result still arrives later and must
// be told from the newer read by its capture number.
TEST_F(LoopTest, AResetWhileACaptureRunsKeepsOnlyTheNewerCapture) {
  show_notes({field("f", "Имя")});
  start_loop();
  // Set before the first tick, so even the first read is withheld and can be delivered after the
  // reset.
  hold_captures_ = true;
  run(150ms);
  ASSERT_EQ(held_.size(), 1u);
  inline_::retry_inline(app_);
  run(150ms);
  ASSERT_EQ(held_.size(), 2u) << "the next poll starts a second capture";
  const Held first = held_[0];
  context_capture_thread(app_, first.capture, first.key, first.window, first.generation, cloud_);
  run(150ms);
  EXPECT_TRUE(s().reading) << "the older result is discarded";
  EXPECT_TRUE(s().context_text.empty());
  const Held second = held_[1];
  context_capture_thread(app_, second.capture, second.key, second.window, second.generation, cloud_);
  run(150ms);
  EXPECT_FALSE(s().reading);
  EXPECT_EQ(s().context_text, "Поле формы: Имя");
}

// With the cloud switch on, the image leaves with the request and is removed from the state. With
// it off, the request goes without the image, which then stays in the state.
TEST_F(LoopTest, TheScreenImageGoesWithOneRequestOnlyWhileCloudRecognitionIsOn) {
  win::ScreenCapture strip{.width = 300, .height = 120};
  strip.pixels.assign(300u * 120u * 4u, 200);
  const win::CapturedBitmap image{.bmp = win::encode_bmp(strip), .origin_x = 100, .origin_y = 200, .width = 300,
                                  .height = 520, .field_x = 150, .field_y = 400, .field_width = 200,
                                  .field_height = 40};
  for (bool cloud : {true, false}) {
    SCOPED_TRACE(cloud);
    cloud_ = cloud;
    window_ = show_notes({field("f", "Имя")});
    start_loop();
    hold_captures_ = true;
    run(150ms);
    ASSERT_FALSE(held_.empty());
    const Held h = held_.back();
    CapturedContext context{.text = "Поле формы: Имя", .source = "field", .messages = {}, .screenshot = image};
    // The withheld read is answered with a context made here, so that it can carry an image. It
    // uses the key, number and generation of that read, since the loop would not take it as the
    // awaited result otherwise.
    ASSERT_TRUE(inline_::send_to_runtime(inline_::msg::ContextCaptured{
        h.key, std::make_shared<const Json>(captured_context_json(context)), h.capture, h.generation}));
    run(300ms);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].contains("image"), cloud);
    EXPECT_EQ(s().bitmap.has_value(), !cloud) << "a sent image is not kept for a second request";
    sim_.close_window(window_);
    loop_.reset();
    held_.clear();
    harness_->clear_events();
  }
}

TEST_F(LoopTest, TheReplyCacheNeverHoldsMoreThan40Answers) {
  start_loop();
  for (int i = 0; i < 41; ++i) {
    // Each window has a field with its own number in the label, so every round has a new context
    // and no answer is reused from the cache.
    auto window = show_notes({field("f" + std::to_string(i), "Поле номер " + std::to_string(i))});
    run(2'100ms);  // requests are at least 2 s apart
    ASSERT_EQ(requests().size(), std::size_t(i + 1)) << i;
    reply(requests().back()["id"], "Ответ " + std::to_string(i));
    run(150ms);
    ASSERT_EQ(s().suggestion, "Ответ " + std::to_string(i));
    EXPECT_LE(s().cache.size(), 40u);
    sim_.close_window(window);
  }
  // The cache does not drop its oldest entry. It is full with 40 answers, and the next one empties
  // it before being stored, which leaves 1.
  EXPECT_EQ(s().cache.size(), 1u) << "emptied when the 41st answer came";
}

// The loop reads the context again while a request is in flight. An equal result must leave the
// request alone, and only a different one may cancel it.
TEST_F(LoopTest, OnlyAChangedContextCancelsTheRequestInFlight) {
  show_notes({field("f", "Имя")});
  start_loop();
  run(300ms);
  ASSERT_EQ(requests().size(), 1u);
  const int before = captures_;
  run(2'000ms);
  EXPECT_GT(captures_, before + 1) << "read again meanwhile";
  EXPECT_TRUE(harness_->payloads("main", "inline-cancel").empty());
  ASSERT_TRUE(s().in_flight);
  EXPECT_EQ(s().in_flight->id, "1");

  // The next read finds this new name. The old request is cancelled within a second, and the new
  // one follows with the next id and the new context.
  sim_.node("f")->spec.name = "Имя и фамилия";
  run(1'000ms);
  ASSERT_EQ(harness_->payloads("main", "inline-cancel").size(), 1u);
  EXPECT_EQ(harness_->payloads("main", "inline-cancel")[0], (Json{{"id", "1"}}));
  run(2'000ms);
  ASSERT_EQ(requests().size(), 2u);
  EXPECT_EQ(requests()[1]["id"], "2");
  EXPECT_EQ(requests()[1]["context"], "Поле формы: Имя и фамилия");
}

}  // namespace
}  // namespace win_inline
