// The selection-hint watcher stepped pass by pass on virtual instants over the simulated
// desktop, and the hint button's answer through the real dispatcher.
#include "assistant/selection_hint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/test_app.h"
#include "inline/channel.h"
#include "inline/control.h"
#include "platform/sim/builders.h"
#include "platform/sim/chat_builders.h"
#include "platform/sys/workers.h"
#include "win/uia_session.h"

namespace assistant {
namespace {

using namespace std::chrono_literals;
using app::testing::TestApp;
using shell::Json;

constexpr desktop::Rect kWindowRect{100, 100, 1100, 900};
constexpr desktop::Rect kFieldRect{200, 400, 1000, 450};

template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 5000 && !condition(); ++i) std::this_thread::sleep_for(1ms);
  return condition();
}

sim::ElementSpec focused(sim::ElementSpec element) {
  element.focused = true;
  return element;
}

// One simulated desktop with the program on it and a watcher of its own.
struct HintDesk {
  HintDesk() {
    t.state().selection_hints_enabled.store(true);
    point_at(500, 420);
  }
  ~HintDesk() {
    for (int i = 0; i < 5000 && t.state().summon_busy.load(); ++i) std::this_thread::sleep_for(1ms);
    sys::process_workers().stop_and_join();
    win::summon_target_window.store(0);
    inline_::testing::replace_runtime_sender(nullptr);
  }

  desktop::WindowHandle open_app(const std::string& exe, std::vector<sim::ElementSpec> children) {
    return sim::open_in_front(d, d.start_process({.image_path = "C:\\Apps\\" + exe}), kWindowRect, std::move(children));
  }
  desktop::WindowHandle notes(std::string_view text) {
    return open_app("Notes.exe", {focused(sim::edit_field("field", "Comment", text, kFieldRect))});
  }

  void point_at(std::int32_t x, std::int32_t y) {
    t.harness().set_cursor({x, y});
    d.set_cursor({x, y});
  }
  // Passes every 50 ms for `span` of virtual time.
  void run(sys::Duration span) {
    for (sys::Instant end = now_ + span; now_ < end;) {
      now_ += 50ms;
      ASSERT_TRUE(watcher.pass(now_));
    }
  }
  void click(std::int32_t x, std::int32_t y) {
    point_at(x, y);
    d.input().mouse(desktop::MouseMessage::LeftDown);
    run(50ms);
    d.input().mouse(desktop::MouseMessage::LeftUp);
    run(50ms);
  }
  void drag(std::int32_t from_x, std::int32_t to_x, std::int32_t y) {
    point_at(from_x, y);
    d.input().mouse(desktop::MouseMessage::LeftDown);
    run(50ms);
    point_at(to_x, y);
    d.input().mouse(desktop::MouseMessage::LeftUp);
    run(50ms);
  }

  // Passes until a scan (one per 300 ms) has found the target.
  void until_seen() {
    for (int i = 0; i < 6 && !t.state().selection_target.get(); ++i) run(50ms);
    ASSERT_TRUE(t.state().selection_target.get());
  }
  bool shown() { return t.visible("selection-hint"); }
  shell::PhysicalPosition position() { return t.harness().window_state("selection-hint")->position; }
  std::vector<Json> announced() { return t.harness().payloads("selection-hint", "selection-hint"); }

  TestApp t;
  sim::Desktop& d = t.desktop();
  sys::Instant now_{};
  SelectionHintWatcher watcher{t.app(), now_};
};

class SelectionHintTest : public ::testing::Test, public HintDesk {};

// A selection: after 600 ms the button shows 10 and 18 scaled pixels right of and below the
// pointer, announced with the target's editability and the hotkey's label; the answer gets the
// target as read.
TEST_F(SelectionHintTest, ASelectionGetsTheButtonBesideThePointer) {
  struct Case {
    const char* what;
    bool read_only;
    double scale;
    shell::PhysicalPosition at;
  };
  const Case cases[] = {
      {"editable field", false, 1.0, {510, 438}},
      {"read-only page", true, 1.0, {510, 438}},
      {"200 % monitor", false, 2.0, {520, 456}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.harness().set_monitors({{"M", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, c.scale}});
    sim::ElementSpec field = focused(sim::document_field("field", "Doc", "read this page", kFieldRect));
    field.field->read_only = c.read_only;
    const desktop::WindowHandle window = open_app("Notes.exe", {field});
    d.field("field").select(0, 4);
    const std::size_t before = announced().size();
    until_seen();
    run(550ms);
    EXPECT_FALSE(shown());
    run(50ms);
    ASSERT_TRUE(shown());
    EXPECT_EQ(position(), c.at);
    ASSERT_EQ(announced().size(), before + 1);
    EXPECT_EQ(announced().back().dump(), Json({{"editable", !c.read_only}, {"hotkey", "Ctrl+Alt+Space"}}).dump());
    const auto target = t.state().selection_target.get();
    ASSERT_TRUE(target);
    EXPECT_EQ(*target,
              (SelectionTarget{"read", win::window_process_id(window), !c.read_only, false, std::uint64_t(window)}));
    run(1s);
    EXPECT_EQ(announced().size(), before + 1) << "a visible button is not announced again";
    d.close_window(window);
    run(400ms);
    EXPECT_FALSE(shown());
    EXPECT_FALSE(t.state().selection_target.get());
  }
}

// Another selection hides the button at once and brings it back at the new pointer after 600 ms.
// Exclusions match the process name exactly, as for inline suggestions.
TEST_F(SelectionHintTest, AnApplicationExcludedUnderAnotherSpellingStillGetsTheButton) {
  t.inline_state().excluded.set(std::vector<inline_::ExcludedApp>{{"notes", "notes"}});
  notes("Hi there");
  d.field("field").select(3, 5);
  run(1s);
  EXPECT_TRUE(shown());
}

TEST_F(SelectionHintTest, AnotherSelectionMovesTheButton) {
  notes("Hi there, how are you?");
  d.field("field").select(10, 3);
  run(1s);
  ASSERT_TRUE(shown());
  point_at(700, 420);
  d.field("field").select(14, 3);
  for (int i = 0; i < 6 && shown(); ++i) run(50ms);
  EXPECT_FALSE(shown()) << "hidden as soon as the scan sees the new selection";
  run(550ms);
  EXPECT_FALSE(shown());
  run(50ms);
  EXPECT_TRUE(shown());
  EXPECT_EQ(position(), (shell::PhysicalPosition{710, 438}));
}

// Nothing is shown where the watcher must stay out or cannot help.
TEST(SelectionHintWatcher, NoButtonWhenBlockedOrProtected) {
  struct Case {
    const char* what;
    std::function<void(HintDesk&)> arrange;
  };
  const Case cases[] = {
      {"protected field",
       [](HintDesk& f) {
         sim::ElementSpec secret = focused(sim::edit_field("field", "Password", "hunter22", kFieldRect));
         secret.password = true;
         f.open_app("Bank.exe", {secret});
         f.d.field("field").select(0, 6);
       }},
      {"our own window in front",
       [](HintDesk& f) {
         f.notes("Hi there");
         f.d.field("field").select(3, 5);
         f.d.activate(f.d.open_window({.pid = f.d.own_pid(), .rect = kWindowRect}));
       }},
      {"summon running",
       [](HintDesk& f) {
         f.notes("Hi there");
         f.d.field("field").select(3, 5);
         f.t.state().summon_busy.store(true);
       }},
      {"pop-up visible",
       [](HintDesk& f) {
         f.notes("Hi there");
         f.d.field("field").select(3, 5);
         (void)f.t.app().window("main")->show();
       }},
      {"excluded application",
       [](HintDesk& f) {
         f.t.inline_state().excluded.set(std::vector<inline_::ExcludedApp>{{"Notes", "Notes"}});
         f.notes("Hi there");
         f.d.field("field").select(3, 5);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HintDesk f;
    c.arrange(f);
    f.run(3s);
    EXPECT_FALSE(f.shown());
    EXPECT_FALSE(f.t.state().selection_target.get());
    f.t.state().summon_busy.store(false);
  }
}

// A running summon hides a visible button; switching hints off hides it and forgets the target.
TEST_F(SelectionHintTest, AVisibleButtonGoesWhenASummonStartsOrHintsGoOff) {
  notes("Hi there");
  d.field("field").select(3, 5);
  run(1s);
  ASSERT_TRUE(shown());
  t.state().summon_busy.store(true);
  run(50ms);
  EXPECT_FALSE(shown());
  t.state().summon_busy.store(false);
  run(1s);
  ASSERT_TRUE(shown());

  ASSERT_TRUE(set_selection_hints(t.app(), false));
  watcher.switched_off();
  EXPECT_FALSE(shown());
  EXPECT_FALSE(t.state().selection_target.get());
  EXPECT_EQ(t.harness().payloads("setup", "selection-hints-changed").back(), false);
  EXPECT_EQ(t.read("selection_hints"), "0");
}

// A press outside the button hides it and it stays away for that selection; a press inside
// does not hide it; "×" keeps it away too; another selection brings it back either way.
TEST_F(SelectionHintTest, PressOutsideAndDismissKeepTheButtonAwayUntilTheTargetChanges) {
  for (bool by_close : {false, true}) {
    SCOPED_TRACE(by_close ? "×" : "press outside");
    notes("Hi there, how are you?");
    point_at(500, 420);
    d.field("field").select(10, 3);
    run(1s);
    ASSERT_TRUE(shown());
    const shell::PhysicalPosition at = position();
    click(at.x + 5, at.y + 5);
    EXPECT_TRUE(shown()) << "a press inside is the click on the button";

    if (by_close) {
      ASSERT_EQ(*t.call("selection-hint", "dismiss_selection_hint"), Json(nullptr));
    } else {
      click(1500, 900);
    }
    EXPECT_FALSE(shown());
    run(3s);
    EXPECT_FALSE(shown()) << "the same selection does not bring it back";
    d.field("field").select(14, 3);
    run(1s);
    EXPECT_TRUE(shown());
    d.close_window(d.foreground_window());
    run(400ms);
  }
}

// A draft of 12 or more characters: the button shows 2 s after it was first seen, 44 scaled
// pixels above the field's top-left corner and at least 8 pixels inside the work area.
TEST_F(SelectionHintTest, ADraftGetsTheButtonAboveItsField) {
  struct Case {
    const char* what;
    desktop::Rect field;
    shell::PhysicalPosition at;
  };
  const Case cases[] = {
      {"room above", kFieldRect, {200, 356}},
      {"field at the top edge", {0, 20, 600, 60}, {8, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_app("Notes.exe", {focused(sim::edit_field("field", "Comment", "Draft of a letter", c.field))});
    const std::size_t before = announced().size();
    until_seen();
    run(1950ms);
    EXPECT_FALSE(shown());
    run(50ms);
    ASSERT_TRUE(shown());
    EXPECT_EQ(position(), c.at);
    EXPECT_EQ(announced().at(before)["editable"], true);
    EXPECT_TRUE(t.state().selection_target.get()->whole_field);
    d.close_window(d.foreground_window());
    run(400ms);
  }
  open_app("Notes.exe", {focused(sim::edit_field("field", "Comment", "Short draft", kFieldRect))});
  run(3s);
  EXPECT_FALSE(shown()) << "11 characters are no draft";
}

// An empty message composer gets "Ответить" while inline suggestions are not running, and no
// button while they are.
TEST_F(SelectionHintTest, AnEmptyComposerGetsTheButtonOnlyWithoutInlineSuggestions) {
  for (bool inline_running : {false, true}) {
    SCOPED_TRACE(inline_running ? "inline running" : "inline off");
    t.inline_state().started.store(inline_running);
    t.inline_state().available.store(inline_running);
    sim::ElementSpec composer = focused(sim::edit_field("field", "Type a message", "", kFieldRect));
    composer.runtime_id = std::vector<std::int32_t>{42, 7};
    open_app("Chat.exe", {composer});
    const std::size_t before = announced().size();
    run(2400ms);
    EXPECT_EQ(shown(), !inline_running);
    if (!inline_running) {
      EXPECT_EQ(announced().at(before)["editable"], false);
    }
    d.close_window(d.foreground_window());
    run(400ms);
  }
}

// A drag of 8 pixels in Telegram, where nothing can be read, gives a target with no text for 8
// seconds while that window stays in front; 7 pixels, another application, or Telegram in the
// excluded list give nothing.
TEST_F(SelectionHintTest, ADragInTelegramGivesAnEmptyTarget) {
  struct Case {
    const char* what;
    std::string exe;
    std::int32_t distance;
    bool shows;
    std::vector<inline_::ExcludedApp> excluded = {};
  };
  const Case cases[] = {
      {"Telegram, 8 px", "Telegram.exe", 8, true},
      {"Telegram, 7 px", "Telegram.exe", 7, false},
      {"other application, 30 px", "Viewer.exe", 30, false},
      {"Telegram excluded, 30 px", "Telegram.exe", 30, false, {{"Telegram", "Telegram"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.inline_state().excluded.set(c.excluded);
    const desktop::WindowHandle window = open_app(c.exe, {sim::text_item("a message", kFieldRect)});
    drag(300, 300 + c.distance, 420);
    run(700ms);
    EXPECT_EQ(shown(), c.shows);
    if (c.shows) {
      EXPECT_EQ(t.state().selection_target.get()->text, "");
      run(7500ms);
      EXPECT_FALSE(shown()) << "the drag counts for 8 s";
    }
    d.close_window(window);
    run(400ms);
  }
}

// Diagnostics: one line with the eight keys in order, rewritten at most once a second; never
// written while diagnostics are off.
TEST_F(SelectionHintTest, DiagnosticsLine) {
  notes("Hi there");
  d.field("field").select(3, 5);
  run(3s);
  EXPECT_FALSE(t.read("selection_hint_status"));

  t.state().selection_hint_diagnostics_on.store(true);
  run(50ms);
  EXPECT_EQ(t.read("selection_hint_status"),
            "app=notes access=true blocked=false drags=0 candidate=false selection=true visible=true last_show=ok");
  t.state().summon_busy.store(true);
  run(900ms);
  EXPECT_NE(t.read("selection_hint_status")->find("blocked=false"), std::string::npos) << "not yet a second";
  run(100ms);
  EXPECT_NE(t.read("selection_hint_status")->find("blocked=true"), std::string::npos);
  t.state().summon_busy.store(false);
}

// The watcher's own thread: switching hints on wakes it and the button follows; switching them
// off hides it; a stop ends the thread.
TEST(SelectionHintThread, FollowsTheSwitch) {
  HintDesk f;
  f.t.state().selection_hints_enabled.store(false);
  f.notes("Hi there");
  f.d.field("field").select(3, 5);
  std::jthread watcher([app = f.t.app()](std::stop_token stop) { selection_hint_handler(app, stop); });
  ASSERT_TRUE(eventually([&] { return f.t.state().selection_hint_thread.get() != nullptr; }));
  EXPECT_FALSE(f.shown());
  ASSERT_TRUE(set_selection_hints(f.t.app(), true));
  EXPECT_TRUE(eventually([&] { return f.shown(); }));
  ASSERT_TRUE(set_selection_hints(f.t.app(), false));
  EXPECT_TRUE(eventually([&] { return !f.shown() && !f.t.state().selection_target.get(); }));
  watcher.request_stop();
  watcher.join();
}

// The button's answer: a click on a shown button hands the pop-up exactly the target, once, or
// starts a summon for an empty composer; a target that changed meanwhile, hints off or a summon
// running gives nothing. Inline suggestions pause for 60 s unless the answer ends at once.
TEST(SelectionHintAnswer, TheAnswerHandsTheCheckedTargetToThePopup) {
  using Step = std::function<void(HintDesk&)>;
  const Step selection = [](HintDesk& f) {
    f.notes("Hi there, how are you?");
    f.d.field("field").select(10, 11);
    f.run(1s);
  };
  const Step read_only = [](HintDesk& f) {
    sim::ElementSpec page = focused(sim::document_field("field", "Doc", "Hi there, how are you?", kFieldRect));
    page.field->read_only = true;
    f.open_app("Notes.exe", {page});
    f.d.field("field").select(10, 11);
    f.run(1s);
  };
  const Step draft = [](HintDesk& f) {
    f.notes("Draft of a letter");
    f.run(2400ms);
  };
  const Step nothing = [](HintDesk&) {};
  struct Case {
    const char* what;
    Step arrange;  // until the button shows
    Step before_click;
    Json record;  // what the pop-up gets; null: nothing
    bool paused;
  };
  const Case cases[] = {
      {"editable selection",
       selection,
       nothing,
       {{"mode", "improve"}, {"context", "how are you"}, {"draft", "how are you"}, {"app", "Notes"}, {"capture_ms", 0}},
       true},
      {"selection changed", selection, [](HintDesk& f) { f.d.field("field").select(0, 5); }, nullptr, true},
      {"hints off", selection, [](HintDesk& f) { f.t.state().selection_hints_enabled.store(false); }, nullptr, false},
      {"summon running", selection, [](HintDesk& f) { f.t.state().summon_busy.store(true); }, nullptr, false},
      {"a summon starts while the target comes back", selection,
       [](HintDesk& f) { f.d.before_next("set_foreground_window", [&f] { f.t.state().summon_busy.store(true); }); },
       nullptr, true},
      {"read-only selection",
       read_only,
       nothing,
       {{"mode", "selection"}, {"context", "how are you"}, {"draft", ""}, {"capture_ms", 0}},
       true},
      {"draft",
       draft,
       nothing,
       {{"mode", "improve_draft"}, {"context", "Draft of a letter"}, {"draft", "Draft of a letter"}, {"capture_ms", 0}},
       true},
      {"draft changed by one character", draft, [](HintDesk& f) { f.d.field("field").set_text("Draft of a letter!"); },
       nullptr, true},
      {"empty composer: a summon reads the chat",
       [](HintDesk& f) {
         f.open_app("Telegram.exe", {sim::text_item("Привет! Когда встречаемся?", {150, 250, 500, 274}),
                                     focused(sim::message_composer("composer", kFieldRect, ""))});
         f.run(2400ms);
       },
       nothing,
       {{"mode", "chat"}, {"context", "Привет! Когда встречаемся?"}},
       true},
      {"drag in Telegram: the selection is copied",
       [](HintDesk& f) {
         // A selection the automation tree cannot see; Ctrl+C copies it.
         sim::ElementSpec canvas;
         canvas.id = "canvas";
         canvas.focusable = true;
         canvas.focused = true;
         canvas.rect = kFieldRect;
         canvas.field = std::make_shared<sim::Field>("Hello from the canvas");
         canvas.field->select(0, 10);
         f.open_app("Telegram.exe", {canvas});
         f.drag(300, 330, 420);
         f.run(700ms);
       },
       nothing,
       {{"mode", "selection"}, {"context", "Hello from"}, {"draft", ""}, {"capture_ms", 0}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HintDesk f;
    inline_::testing::ScopedRuntimeChannel channel;
    // "main" as the desktop sees it: the clipboard's owner while a selection is copied.
    f.d.open_window({.pid = f.d.own_pid(),
                     .visible = false,
                     .handle = desktop::WindowHandle(f.t.app().window("main")->native_handle())});
    c.arrange(f);
    ASSERT_TRUE(f.shown());
    c.before_click(f);
    // The click gives the button's window the focus.
    f.d.activate(f.d.open_window({.pid = f.d.own_pid(), .rect = {0, 0, 128, 44}}));
    ASSERT_EQ(*f.t.call("selection-hint", "use_selection_hint"), Json(nullptr));
    if (c.paused) {
      EXPECT_FALSE(f.shown()) << "the answer puts the button away";
      EXPECT_EQ(channel.next_control(), (Json{{"op", "suspend"}, {"seconds", 60}}));
    } else {
      EXPECT_EQ(channel.next_control(), std::nullopt);
    }
    f.t.state().summon_busy.store(false);
    const auto published = [&] { return f.t.harness().payloads("main", "summon-ready").size(); };
    if (c.record.is_null()) {
      EXPECT_EQ(published(), 0u);
      continue;
    }
    ASSERT_TRUE(eventually([&] { return published() == 1; }));
    const Json record = *f.t.call("main", "take_summon");
    for (const auto& [key, value] : c.record.items()) EXPECT_EQ(record[key], value) << key;
    EXPECT_EQ(f.t.state().summon_target_pid.get(), f.t.state().selection_target.get()->pid);
  }
}

}  // namespace
}  // namespace assistant
