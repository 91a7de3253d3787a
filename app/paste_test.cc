// The paste flow's refusals, each from a pick whose target is arranged on the simulated desktop
// and sent through the real dispatcher as the pop-up page sends it.
#include "assistant/paste.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/test_app.h"
#include "core/runtime.h"
#include "inline/channel.h"
#include "platform/sim/builders.h"
#include "platform/sim/chat_builders.h"
#include "platform/sim/clipboard.h"
#include "platform/sys/workers.h"
#include "win/field_read.h"
#include "win/uia_session.h"

namespace assistant {
namespace {

using namespace std::chrono_literals;
using app::testing::TestApp;
using shell::Json;
namespace cf = desktop::clipboard_format;

template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 5000 && !condition(); ++i) std::this_thread::sleep_for(1ms);
  return condition();
}

constexpr desktop::Rect kWindowRect{100, 100, 1100, 900};
constexpr desktop::Rect kFieldRect{200, 800, 1000, 850};

sim::ElementSpec focused(sim::ElementSpec element) {
  element.focused = true;
  return element;
}

// The program with its pop-up "main" on the desktop, and the user's clipboard.
struct PasteDesk {
  ~PasteDesk() {
    // A worker still watching an unconfirmed paste holds the flags and uses this desktop.
    eventually([&] { return !t.state().summon_busy.load() && !t.state().paste_busy.load(); });
    sys::process_workers().stop_and_join();
    win::summon_target_window.store(0);
  }

  // Opens `field` in a window of a new process `exe` as the target of the last summon, then puts
  // the pop-up in front as the user's pick does.
  desktop::WindowHandle target(const std::string& exe, sim::ElementSpec field,
                               std::vector<sim::ElementSpec> others = {}) {
    const desktop::ProcessId pid = d.start_process({.image_path = "C:\\Apps\\" + exe});
    others.push_back(focused(std::move(field)));
    const desktop::WindowHandle window = sim::open_in_front(d, pid, kWindowRect, std::move(others));
    t.state().summon_target_pid.set(pid);
    t.state().target_is_messenger.store(false);
    win::summon_target_window.store(window);
    win::remember_focused_field();
    d.activate(main_window);
    return window;
  }

  std::vector<sim::ClipItem> users_clipboard(std::vector<sim::ClipItem> items) {
    const desktop::ProcessId other = d.start_process({.image_path = "C:\\Apps\\Mail.exe"});
    d.clipboard().copy(d.open_window({.pid = other, .visible = false}), items);
    return d.clipboard().items();
  }

  TestApp t;
  sim::Desktop& d = t.desktop();
  desktop::WindowHandle main_window = d.open_window(
      {.pid = d.own_pid(), .visible = false, .handle = desktop::WindowHandle(t.app().window("main")->native_handle())});
};

std::string text_of(const shell::Result<Json>& answer) { return answer ? answer->dump() : "error: " + answer.error(); }

const std::vector<sim::ClipItem> kUsersClip = {sim::unicode_text_item("мой буфер"), {cf::Dib, std::string(64, '\x7f')}};

// Every way a pick can fail to reach its field answers its own text, types nothing into the
// field, leaves the user's clipboard as it was, shows the pop-up again and frees both flags.
// The first row is the pick that succeeds on the same desktop.
TEST(PasteFlow, EveryRefusalSaysWhyAndLeavesTheFieldAndTheClipboardAlone) {
  using Arrange = std::function<void(PasteDesk&)>;
  // A note "Hi there!" with "there" selected, as a summon in mode "improve" left it.
  const Arrange note = [](PasteDesk& f) {
    f.target("Notes.exe", sim::edit_field("field", "Comment", "Hi there!", kFieldRect));
    f.d.field("field").select(3, 5);
  };
  const Arrange draft = [](PasteDesk& f) {
    f.target("Notes.exe", sim::edit_field("field", "Comment", "черновик ответа", kFieldRect));
  };
  const Json improve = {{"text", "Привет"}, {"auto", true}, {"expectedSelection", "there"}};
  const Json improve_draft = {{"text", "Привет"}, {"auto", true}, {"expectedDraft", "черновик ответа"}};
  auto failure = [](const char* text) { return shell::Result<Json>(std::unexpected(std::string(text))); };
  struct Case {
    const char* what;
    Arrange arrange;
    Json args;
    shell::Result<Json> answer;
    std::string field_after;
    std::vector<sim::ClipItem> clipboard = kUsersClip;  // the user's, before the pick
  };
  const Case cases[] = {
      {"nothing changed", note, improve, Json("pasted"), "Hi Привет!"},
      {"no target recorded",
       [&](PasteDesk& f) {
         note(f);
         f.t.state().summon_target_pid.set(std::nullopt);
       },
       improve, failure("Исходное окно закрыто. Выберите поле и вызовите Vuvodidizo снова"), "Hi there!"},
      {"the target refuses the front",
       [&](PasteDesk& f) {
         note(f);
         f.d.refuse_foreground(true);
       },
       improve, failure("Не удалось вернуть фокус в исходное поле. Вызовите Vuvodidizo снова"), "Hi there!"},
      {"the field's text changed",
       [&](PasteDesk& f) {
         note(f);
         f.d.field("field").set_text("Hi there, you!");
       },
       improve, failure("Поле ввода или его текст изменились. Вызовите Vuvodidizo снова"), "Hi there, you!"},
      {"a messenger's field changed: that is said before the missing composer",
       [&](PasteDesk& f) {
         note(f);
         f.t.state().target_is_messenger.store(true);
         f.d.field("field").set_text("Hi there, you!");
       },
       improve, failure("Поле ввода или его текст изменились. Вызовите Vuvodidizo снова"), "Hi there, you!"},
      {"a messenger's focus is not in its composer",
       [&](PasteDesk& f) {
         note(f);
         f.t.state().target_is_messenger.store(true);
       },
       improve, failure("Поле сообщения не найдено. Выберите поле и вызовите Vuvodidizo снова"), "Hi there!"},
      {"a messenger's composer is not the field of the summon",
       [](PasteDesk& f) {
         f.target("Telegram.exe", sim::edit_field("field", "Comment", "Hi there!", kFieldRect),
                  {sim::message_composer("composer", {200, 700, 1000, 750}, "")});
         f.d.field("field").select(3, 5);
         f.t.state().target_is_messenger.store(true);
       },
       improve, failure("Поле ввода или его текст изменились. Вызовите Vuvodidizo снова"), "Hi there!"},
      {"the field is read-only",
       [](PasteDesk& f) {
         sim::ElementSpec page = sim::document_field("field", "Doc", "Hi there!", kFieldRect);
         page.field->read_only = true;
         f.target("Notes.exe", page);
         f.d.field("field").select(3, 5);
       },
       improve, failure("Поле не доступно для ввода. Выберите редактируемое поле и вызовите Vuvodidizo снова"),
       "Hi there!"},
      {"another part is selected",
       [&](PasteDesk& f) {
         note(f);
         f.d.field("field").select(0, 2);
       },
       improve, failure("Выделение изменилось. Вызовите Vuvodidizo снова"), "Hi there!"},
      {"the window in front belongs to another process than the target",
       [&](PasteDesk& f) {
         note(f);
         f.t.state().summon_target_pid.set(f.d.start_process({.image_path = "C:\\Apps\\Other.exe"}));
         f.d.activate(win::summon_target_window.load());
       },
       improve, failure("Поле ввода недоступно. Вызовите Vuvodidizo снова"), "Hi there!"},
      {"the field holds more than 16,000 units",
       [](PasteDesk& f) {
         f.target("Notes.exe", sim::edit_field("field", "Comment", std::string(16001, 'a'), kFieldRect));
       },
       {{"text", "Привет"}, {"auto", true}},
       failure("Не удалось прочитать поле ввода"),
       std::string(16001, 'a')},
      {"the draft differs and no text was remembered",
       [&](PasteDesk& f) {
         draft(f);
         win::remember_focused_field();  // with the pop-up in front: nothing to remember
         f.d.field("field").set_text("черновик ответа!");
       },
       improve_draft, failure("Черновик изменился. Вызовите Vuvodidizo снова"), "черновик ответа!"},
      {"Ctrl+A cannot be sent",
       [&](PasteDesk& f) {
         draft(f);
         f.d.input().limit_next_send(0);
       },
       improve_draft, failure("Черновик изменился. Вызовите Vuvodidizo снова"), "черновик ответа"},
      {"Ctrl+A does not select the whole draft",
       [&](PasteDesk& f) {
         draft(f);
         f.d.input().set_behaviour(win::summon_target_window.load(), {.ignores_input = true});
       },
       improve_draft, failure("Не удалось выделить черновик целиком"), "черновик ответа"},
      {"the clipboard holds what cannot be saved",
       note,
       improve,
       failure("Буфер обмена содержит специальный формат. Сохраните его перед вставкой"),
       "Hi there!",
       {{cf::OwnerDisplay, ""}}},
      {"the user types while the paste waits for Ctrl to be let go",
       [&](PasteDesk& f) {
         note(f);
         f.d.input().hold(desktop::vk::LControl, 400ms);
         f.d.input().at(300ms, [&f] { f.d.field("field").set_text("Hi there?"); });
       },
       improve, failure("Не удалось вставить ответ. Поле или выделение изменились"), "Hi there?"},
      {"the worker ends without an answer",
       [&](PasteDesk& f) {
         note(f);
         f.d.before_next("set_foreground_window", [] { throw std::runtime_error("broken"); });
       },
       improve, failure("Не удалось завершить вставку"), "Hi there!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PasteDesk f;
    const std::vector<sim::ClipItem> clipboard = f.users_clipboard(c.clipboard);
    c.arrange(f);
    // The pop-up shows the variants. Unfocused: hiding a focused pop-up would start the delayed
    // hide after a blur, which could hide it again after the paste showed it.
    ASSERT_TRUE(f.t.app().window("main")->show().has_value());
    EXPECT_EQ(text_of(f.t.call("main", "paste", c.args)), text_of(c.answer));
    EXPECT_EQ(f.d.field("field").utf8(), c.field_after);
    for (const sim::ClipItem& item : clipboard)
      EXPECT_EQ(f.d.clipboard().bytes(item.format), item.bytes) << item.format;
    EXPECT_EQ(f.t.visible("main"), !c.answer.has_value());
    EXPECT_TRUE(eventually([&] { return !f.t.state().summon_busy.load() && !f.t.state().paste_busy.load(); }));
  }
}

// The target's window is in front at once, but its toolkit gives the focus back to the field
// only later, as on a busy machine: the paste waits for the field instead of calling it changed.
TEST(PasteFlow, AFieldWhoseFocusComesBackLateStillGetsThePaste) {
  PasteDesk f;
  const std::vector<sim::ClipItem> clipboard = f.users_clipboard(kUsersClip);
  sim::ElementSpec send = sim::button("Отправить", {1000, 860, 1090, 890});
  send.id = "send";
  f.target("Notes.exe", sim::edit_field("field", "Comment", "Hi there!", kFieldRect), {send});
  f.d.field("field").select(3, 5);
  f.d.focus("send", false);
  f.d.input().at(700ms, [&f] { f.d.focus("field", false); });
  ASSERT_TRUE(f.t.app().window("main")->show().has_value());
  EXPECT_EQ(text_of(f.t.call("main", "paste", {{"text", "Привет"}, {"auto", true}, {"expectedSelection", "there"}})),
            text_of(Json("pasted")));
  EXPECT_EQ(f.d.field("field").utf8(), "Hi Привет!");
  for (const sim::ClipItem& item : clipboard) EXPECT_EQ(f.d.clipboard().bytes(item.format), item.bytes) << item.format;
}

// A paste or a hint answer that waits on another application holds none of the four threads
// that run the other commands' tasks: with three of them held and the command waiting, another
// task still runs.
TEST(PasteFlow, AWaitingPasteOrHintAnswerLeavesTheTaskPoolFree) {
  struct Case {
    const char* what;
    std::string window;
    std::string command;
    Json args;
    shell::Result<Json> answer;
  };
  const Case cases[] = {
      {"hint answer", "selection-hint", "use_selection_hint", Json::object(), Json(nullptr)},
      {"paste",
       "main",
       "paste",
       {{"text", "x"}, {"auto", true}},
       std::unexpected(std::string("Не удалось вернуть фокус в исходное поле. Вызовите Vuvodidizo снова"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PasteDesk f;
    // Held tasks and every sleep on the desktop's clock stop at the gate until it opens; UI
    // Automation calls cost no time, so only the command's waits are held.
    struct Gate {
      std::mutex mutex;
      std::condition_variable changed;
      bool open = false;
      int held = 0;
      void pass() {
        std::unique_lock lock(mutex);
        if (open) return;
        ++held;
        changed.wait(lock, [&] { return open; });
      }
    };
    auto gate = std::make_shared<Gate>();
    auto held = [&] {
      std::lock_guard lock(gate->mutex);
      return gate->held;
    };
    f.d.set_uia_call_cost(sys::Duration::zero());
    auto& clock = static_cast<sys::VirtualClock&>(f.d.clock());
    clock.on_advance([gate](sys::Instant) { gate->pass(); });

    // The target will not come back to the front: the command waits for it.
    const desktop::WindowHandle window = f.target("Notes.exe", sim::edit_field("field", "Comment", "Hi", kFieldRect));
    f.d.refuse_foreground(true);
    f.t.state().selection_hints_enabled.store(true);
    f.t.state().selection_target.set(
        SelectionTarget{"Hi there", win::window_process_id(window), true, false, std::uint64_t(window)});
    for (int i = 0; i < 3; ++i) app::async_runtime().spawn("held", [gate] { gate->pass(); });
    ASSERT_TRUE(eventually([&] { return held() == 3; }));
    auto answer = f.t.harness().invoke(c.window, c.command, c.args);
    ASSERT_TRUE(eventually([&] { return held() == 4; }));

    auto ran = std::make_shared<std::atomic<bool>>(false);
    app::async_runtime().spawn("probe", [ran] { ran->store(true); });
    EXPECT_TRUE(eventually([&] { return ran->load(); }));

    {
      std::lock_guard lock(gate->mutex);
      gate->open = true;
    }
    gate->changed.notify_all();
    EXPECT_EQ(text_of(f.t.harness().wait(answer)), text_of(c.answer));
    clock.on_advance(nullptr);
  }
}

}  // namespace
}  // namespace assistant
