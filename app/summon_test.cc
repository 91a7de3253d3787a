// The summon road end to end on the simulated desktop, driven as the shell and the pop-up page
// drive it: the hotkey's release, "summon-ready", take_summon, fit and paste through the real
// dispatcher.
#include "assistant/summon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/test_app.h"
#include "assistant/hotkeys.h"
#include "assistant/popup.h"
#include "assistant/shortcuts.h"
#include "inline/channel.h"
#include "inline/control.h"
#include "platform/sim/builders.h"
#include "platform/sim/chat_builders.h"
#include "platform/sim/clipboard.h"
#include "platform/sys/workers.h"
#include "win/chat_image_testing.h"
#include "win/ocr_image.h"
#include "win/uia_session.h"

namespace assistant {
namespace {

using namespace std::chrono_literals;
using app::testing::TestApp;
using shell::Json;
namespace vk = desktop::vk;
namespace cf = desktop::clipboard_format;

// Waits for the worker's thread. The bound only ends a run that went wrong, so it leaves a loaded
// machine (and a real OCR engine) all the time they need.
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

const std::string kTargetClosed = "Исходное окно закрыто. Выберите поле и вызовите Vuvodidizo снова";
const std::string kFocusLost = "Не удалось вернуть фокус в исходное поле. Вызовите Vuvodidizo снова";
const std::string kFieldChanged = "Поле ввода или его текст изменились. Вызовите Vuvodidizo снова";

class SummonFlowTest : public ::testing::Test {
 protected:
  static constexpr desktop::Rect kWindowRect{100, 100, 1100, 900};
  static constexpr desktop::Rect kFieldRect{200, 800, 1000, 850};

  ~SummonFlowTest() override {
    // Let a worker or paste still running finish before the application goes.
    eventually([&] { return !t.state().summon_busy.load() && !t.state().paste_busy.load(); });
    // A screen reading whose result was dropped may still run; it uses this desktop.
    sys::process_workers().stop_and_join();
    win::summon_target_window.store(0);
    inline_::testing::replace_runtime_sender(nullptr);
  }

  // Opens a window of a new process `exe` holding `children` and brings it to the front.
  desktop::WindowHandle open_app(const std::string& exe, std::vector<sim::ElementSpec> children) {
    return sim::open_in_front(d, d.start_process({.image_path = "C:\\Apps\\" + exe}), kWindowRect, std::move(children));
  }

  static sim::ElementSpec focused(sim::ElementSpec element) {
    element.focused = true;
    return element;
  }

  // The hotkey's release; the record the page then takes (null when nothing was published).
  Json summon() {
    const std::size_t ready = t.harness().payloads("main", "summon-ready").size();
    const shell::Shortcut hotkey = *parse_hotkey_id("ctrl_alt_j");
    on_global_shortcut(t.app(), hotkey, {hotkey.id(), shell::ShortcutState::Pressed});
    on_global_shortcut(t.app(), hotkey, {hotkey.id(), shell::ShortcutState::Released});
    EXPECT_TRUE(eventually([&] { return !t.state().summon_busy.load(); }));
    if (t.harness().payloads("main", "summon-ready").size() == ready) return nullptr;
    return *t.call("main", "take_summon");
  }

  shell::Result<Json> paste(Json args) {
    auto answer = t.call("main", "paste", std::move(args));
    return answer;
  }

  bool flags_clear() {
    return eventually([&] { return !t.state().summon_busy.load() && !t.state().paste_busy.load(); });
  }

  std::vector<sim::ClipItem> users_clipboard() {
    const desktop::ProcessId other = d.start_process({.image_path = "C:\\Apps\\Mail.exe"});
    const desktop::WindowHandle mail = d.open_window({.pid = other, .visible = false});
    std::vector<sim::ClipItem> items = {sim::unicode_text_item("мой буфер"),
                                        {cf::Text, std::string("my clip\0", 8)},
                                        {cf::Locale, std::string("\x19\x04\0\0", 4)},
                                        {cf::Dib, std::string(64, '\x7f')}};
    d.clipboard().copy(mail, items);
    return d.clipboard().items();
  }

  TestApp t;
  sim::Desktop& d = t.desktop();
  // "main" as the desktop sees it: a hidden window of this process with the shell's handle.
  desktop::WindowHandle main_window = d.open_window(
      {.pid = d.own_pid(), .visible = false, .handle = desktop::WindowHandle(t.app().window("main")->native_handle())});
};

// The whole road: the selection is captured as "improve", the variant replaces it, the user's
// clipboard (every format) comes back byte for byte, and both flags end clear, whatever layout the
// application types with and even while the user still holds Ctrl.
TEST_F(SummonFlowTest, SelectionIsImprovedAndPastedBackWithTheClipboardRestored) {
  struct Case {
    const char* what;
    sim::AppBehaviour behaviour;
    bool hold_ctrl = false;
  };
  const Case cases[] = {
      {"plain", {}},
      {"Cyrillic layout", {.layout = sim::KeyboardLayout::Cyrillic}},
      {"user holds Ctrl", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const desktop::WindowHandle window = open_app(
        "Notes.exe", {focused(sim::edit_field("field", "Comment", "Hi there, how are you?", kFieldRect))});
    d.input().set_behaviour(window, c.behaviour);
    d.field("field").select(10, 11);  // "how are you"
    const auto clipboard = users_clipboard();
    t.state().default_tone.set("humor");

    Json record = summon();
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["mode"], "improve");
    EXPECT_EQ(record["context"], "how are you");
    EXPECT_EQ(record["draft"], "how are you");
    EXPECT_EQ(record["app"], "Notes");
    EXPECT_EQ(record["host_app"], "notes");
    EXPECT_EQ(record["tone"], "humor");
    EXPECT_EQ(record["messages"], Json::array());
    EXPECT_TRUE(record["capture_ms"].is_number_unsigned());
    EXPECT_FALSE(record.contains("screenshot"));
    EXPECT_EQ(*t.call("main", "take_summon"), Json(nullptr)) << "taken once";
    EXPECT_EQ(d.clipboard().items(), clipboard) << "the capture read nothing through the clipboard";
    EXPECT_EQ(t.state().popup_anchor.get(), (app::PopupAnchor{200, 800, 800, 50}));
    EXPECT_TRUE(t.state().anchor_is_field.load());

    ASSERT_TRUE(t.call("main", "fit", {{"height", 200}}).has_value());
    t.harness().focus("main");
    d.activate(main_window);
    if (c.hold_ctrl) d.input().hold(vk::LControl, 300ms);
    auto answer = paste({{"text", "Привет 👋"}, {"auto", true}, {"expectedSelection", "how are you"}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "pasted");
    EXPECT_EQ(d.field("field").utf8(), "Hi there, Привет 👋?");
    EXPECT_EQ(d.foreground_window(), window);
    EXPECT_FALSE(t.visible("main"));
    EXPECT_TRUE(flags_clear());
    // Every format the user had reads back the same bytes.
    for (const sim::ClipItem& item : clipboard) EXPECT_EQ(d.clipboard().bytes(item.format), item.bytes) << item.format;
    d.close_window(window);
  }
}

// On a desktop without an automation tree (X11) no field can be checked: the paste goes to the
// target window by Ctrl+V and counts as done once the application took the text from our
// clipboard, which then comes back; an application that never takes it leaves the text there for
// a manual paste; a selection that would have to be checked fails before the clipboard is touched.
TEST_F(SummonFlowTest, WithoutAnAutomationTreeThePasteIsConfirmedByTheApplicationTakingTheText) {
  d.set_automation_tree(false);
  struct Case {
    const char* what;
    sim::AppBehaviour behaviour;
    Json extra;
    shell::Result<Json> answer;
    std::string field_after;
    bool restored;
  };
  const Case cases[] = {
      {"takes the paste", {}, Json::object(), Json("pasted"), "Hi Привет", true},
      {"ignores the paste", {.ignores_paste = true}, Json::object(), Json("paste_unverified"), "Hi ", false},
      {"a selection to check",
       {},
       {{"expectedSelection", "Hi"}},
       std::unexpected(std::string("Не удалось прочитать поле ввода")),
       "Hi ",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const desktop::WindowHandle window = open_app("Chat.exe",
                                                  {focused(sim::edit_field("field", "Message", "Hi ", kFieldRect))});
    d.input().set_behaviour(window, c.behaviour);
    d.field("field").select(3, 0);
    const auto clipboard = users_clipboard();
    t.state().summon_target_pid.set(d.window_thread_process(window)->pid);
    win::summon_target_window.store(window);
    d.activate(main_window);
    Json args = {{"text", "Привет"}, {"auto", true}};
    args.update(c.extra);
    auto answer = paste(args);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(d.field("field").utf8(), c.field_after);
    EXPECT_TRUE(flags_clear());
    if (c.restored) {
      for (const sim::ClipItem& item : clipboard)
        EXPECT_EQ(d.clipboard().bytes(item.format), item.bytes) << item.format;
    } else {
      EXPECT_EQ(d.clipboard().items(), std::vector<sim::ClipItem>{sim::unicode_text_item("Привет")});
    }
    d.close_window(window);
  }
}

// An application that takes the paste late, changes it or ignores it: "paste_unverified", the
// pop-up comes back, the flags stay held while the field is watched (up to 10 s after Ctrl+V),
// and the pasted text stays on the clipboard for a manual paste: the user's content is let go
// even when the paste did land during the watch.
TEST_F(SummonFlowTest, AnUnconfirmedPasteIsWatchedAndLeavesTheTextOnTheClipboard) {
  auto add_line_break = [](std::u16string_view s) { return std::u16string(s) + u"\r\n"; };
  struct Case {
    const char* what;
    sim::AppBehaviour behaviour;
    std::string field_after;
    sys::Duration watched;  // at least
  };
  const Case cases[] = {
      {"pastes after 2 s", {.paste_delay = 2s}, "Hi Привет!", 2s},
      {"reformats", {.reformat_paste = add_line_break}, "Hi Привет\r\n!", 10s},
      {"ignores the paste", {.ignores_paste = true}, "Hi there!", 10s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const desktop::WindowHandle window = open_app("Notes.exe", {focused(sim::edit_field("field", "Comment", "Hi there!",
                                                                                        kFieldRect))});
    d.input().set_behaviour(window, c.behaviour);
    d.field("field").select(3, 5);
    users_clipboard();
    ASSERT_EQ(summon()["mode"], "improve");
    d.activate(main_window);
    const sys::Instant start = d.clock().now();
    auto answer = paste({{"text", "Привет"}, {"auto", true}, {"expectedSelection", "there"}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "paste_unverified");
    EXPECT_TRUE(t.visible("main"));
    EXPECT_TRUE(t.harness().window_state("main")->focused);
    EXPECT_TRUE(flags_clear());
    EXPECT_GE(d.clock().now() - start, c.watched);
    EXPECT_LE(d.clock().now() - start, 12s);
    EXPECT_EQ(d.field("field").utf8(), c.field_after);
    EXPECT_EQ(d.clipboard().items(), std::vector<sim::ClipItem>{sim::unicode_text_item("Привет")});
    d.close_window(window);
    static_cast<sys::VirtualClock&>(d.clock()).advance(3s);
  }
}

// Refusals of the paste: each leaves both flags clear and shows the pop-up with the reason.
TEST_F(SummonFlowTest, APasteThatCannotReachItsFieldSaysWhy) {
  // No summon yet: no target.
  auto none = paste({{"text", "x"}, {"auto", true}});
  EXPECT_EQ(none.error(), kTargetClosed);
  EXPECT_TRUE(t.visible("main"));
  EXPECT_TRUE(flags_clear());

  // The draft was edited after the summon: nothing is typed.
  open_app("Notes.exe", {focused(sim::edit_field("field", "Comment", "a long enough draft", kFieldRect))});
  Json record = summon();
  ASSERT_EQ(record["mode"], "improve_draft");
  d.field("field").set_text("a long enough draft, edited");
  const auto sent = d.input().sent().size();
  EXPECT_EQ(paste({{"text", "x"}, {"auto", true}, {"expectedDraft", "a long enough draft"}}).error(), kFieldChanged);
  EXPECT_EQ(d.input().sent().size(), sent);
  EXPECT_TRUE(flags_clear());

  // The target closed before the pick.
  const desktop::WindowHandle closing = open_app("Notes.exe", {focused(sim::edit_field("field", "Comment", "Hi there!",
                                                                                       kFieldRect))});
  d.field("field").select(3, 5);
  ASSERT_EQ(summon()["mode"], "improve");
  d.close_window(closing);
  d.activate(main_window);
  EXPECT_EQ(paste({{"text", "x"}, {"auto", true}}).error(), kFocusLost);
  EXPECT_TRUE(flags_clear());

  // A pick while another operation holds the operation flag; the paste flag is free at once.
  t.state().summon_busy.store(true);
  EXPECT_EQ(paste({{"text", "x"}, {"auto", true}}).error(), "Дождитесь завершения предыдущей операции");
  EXPECT_FALSE(t.state().paste_busy.load());
  t.state().summon_busy.store(false);
  // A second pick while a paste runs.
  t.state().paste_busy.store(true);
  EXPECT_EQ(paste({{"text", "x"}, {"auto", false}}).error(), "Дождитесь завершения предыдущей вставки");
  t.state().paste_busy.store(false);
}

// The draft in a field is selected whole with Ctrl+A and replaced; a draft with a character
// outside the Basic Multilingual Plane counts it as two UTF-16 units.
TEST_F(SummonFlowTest, ADraftIsSelectedWholeAndReplaced) {
  open_app("Notes.exe", {focused(sim::edit_field("field", "Comment", "черновик 👋 ответа", kFieldRect))});
  Json record = summon();
  ASSERT_EQ(record["mode"], "improve_draft");
  EXPECT_EQ(record["draft"], "черновик 👋 ответа");
  d.activate(main_window);
  auto answer = paste({{"text", "Готовый ответ"}, {"auto", true}, {"expectedDraft", "черновик 👋 ответа"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, "pasted");
  EXPECT_EQ(d.field("field").utf8(), "Готовый ответ");
}

// What a summon captures, mode by mode, with the anchor it leaves for the pop-up.
TEST_F(SummonFlowTest, TheCaptureModeFollowsWhatIsInFront) {
  // A protected field: the notice instead of a record, nothing read, no pause left running.
  inline_::testing::ScopedRuntimeChannel channel;
  sim::ElementSpec password = sim::edit_field("pin", "Пароль", "secret", kFieldRect);
  password.password = true;
  t.harness().set_cursor({640, 480});
  open_app("Bank.exe", {focused(password)});
  users_clipboard();
  const std::size_t sent = d.input().sent().size();
  EXPECT_EQ(summon(), Json(nullptr));
  EXPECT_FALSE(t.state().pending_summon.get().has_value());
  EXPECT_TRUE(t.state().secure_notice_shown.load());
  for (const char* label : {"main", "setup"}) EXPECT_EQ(t.harness().payloads(label, "secure-field").size(), 1u);
  EXPECT_EQ(d.input().sent().size(), sent);
  // The field readers give no rectangle of a protected field: the notice goes to the cursor.
  EXPECT_EQ(t.state().popup_anchor.get(), (app::PopupAnchor{640, 480, 0, 0}));
  EXPECT_FALSE(t.state().anchor_is_field.load());
  std::vector<Json> pauses;
  while (auto m = channel.next_control()) pauses.push_back(*m);
  EXPECT_EQ(pauses, (std::vector<Json>{{{"op", "suspend"}, {"seconds", 60}}, {{"op", "suspend"}, {"seconds", 0}}}));

  // An empty labelled field: "field" with the label, which clears the notice; in a messenger
  // the same field is never a form field.
  ASSERT_TRUE(t.call("main", "fit", {{"height", 100}}).has_value());
  open_app("Mail.exe", {focused(sim::edit_field("subject", "Тема", "", kFieldRect))});
  Json field = summon();
  EXPECT_EQ(field["mode"], "field");
  EXPECT_EQ(field["context"], "Тема");
  EXPECT_FALSE(t.state().secure_notice_shown.load());
  EXPECT_FALSE(t.visible("main"));
  open_app("Telegram.exe", {focused(sim::edit_field("subject", "Тема", "", kFieldRect))});
  EXPECT_NE(summon()["mode"], "field");
  EXPECT_TRUE(t.state().target_is_messenger.load());

  // Two selected characters: the hint reader refuses them, so "selection".
  open_app("Notes.exe", {focused(sim::edit_field("field", "Comment", "Hi there!", kFieldRect))});
  d.field("field").select(0, 2);
  Json two = summon();
  EXPECT_EQ(two["mode"], "selection");
  EXPECT_EQ(two["context"], "Hi");
  EXPECT_EQ(two["draft"], "");

  // An address bar with nothing selected: "navigation", nothing else read.
  open_app("Browser.exe", {focused(sim::edit_field("address", "Address and search bar", "", kFieldRect))});
  EXPECT_EQ(summon()["mode"], "navigation");
}

// A messenger's conversation read through UI Automation: the messages and the one to answer, which
// is the pointer's message when it rests on an incoming one (the pop-up then goes to the pointer),
// and stays the message to answer when a draft is waiting to be improved.
TEST_F(SummonFlowTest, AMessengerChatIsReadThroughUiAutomation) {
  const std::string kDraft = "Буду в шесть, договорились";
  struct Case {
    const char* what;
    desktop::Point pointer;
    std::string draft;
    std::string mode;
    std::string context;
    app::PopupAnchor anchor;
  };
  const Case cases[] = {
      {"the last incoming message", {10, 10}, "", "chat", "Отлично, до встречи", {200, 800, 800, 50}},
      {"the pointer on an incoming message", {300, 262}, "", "hover", "Привет! Когда встречаемся?", {300, 262, 0, 0}},
      {"a draft to improve", {10, 10}, kDraft, "improve_draft", "Отлично, до встречи", {200, 800, 800, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    d.set_cursor(c.pointer);
    t.harness().set_cursor({c.pointer.x, c.pointer.y});
    const desktop::WindowHandle window = open_app("Telegram.exe",
                                                  {sim::text_item("Привет! Когда встречаемся?", {150, 250, 500, 274}),
                                                   sim::timed_message("В шесть у офиса", "Sent at 10:02",
                                                                      {700, 300, 1050, 350}),
                                                   sim::text_item("Отлично, до встречи", {150, 370, 500, 394}),
                                                   focused(sim::message_composer("composer", kFieldRect, c.draft))});
    Json record = summon();
    EXPECT_EQ(record["mode"], c.mode);
    EXPECT_EQ(record["app"], "Telegram");
    EXPECT_EQ(record["context"], c.context);
    EXPECT_EQ(record["draft"], c.draft);
    EXPECT_EQ(record["messages"], (Json::array({{{"role", "them"}, {"text", "Привет! Когда встречаемся?"}},
                                                {{"role", "me"}, {"text", "В шесть у офиса"}},
                                                {{"role", "them"}, {"text", "Отлично, до встречи"}}})));
    EXPECT_TRUE(t.state().target_is_messenger.load());
    EXPECT_EQ(t.state().popup_anchor.get(), c.anchor);
    d.close_window(window);
  }
}

// A chat window without messages in its automation tree is read from the screen by the OCR
// engine; with cloud recognition on, the strip above the composer goes along as the screenshot.
TEST_F(SummonFlowTest, AChatWithoutAnAutomationTreeIsReadFromTheScreen) {
  if (!win::locate_ocr_engine()) GTEST_SKIP() << "no OCR engine";
  auto painter = win::testing::ChatPainter::open();
  ASSERT_TRUE(painter);
  win::testing::ChatLayout layout;
  layout.width = 1000;
  layout.height = 700;
  layout.top = 200;
  const win::ScreenCapture chat = painter->paint({{{"Привет! Когда встречаемся?"}, false}, {{"Sure, at six"}, true}},
                                                 layout);
  const desktop::WindowHandle window = open_app(
      "Chat.exe", {focused(sim::message_composer("composer", {110, 800, 1090, 850}, "черновик"))});
  sim::WindowLook look;
  look.painter = [chat](std::int32_t x, std::int32_t y) -> sim::Color {
    if (x >= chat.width || y >= chat.height) return 0xFFFFFF;
    const std::uint8_t* p = &chat.pixels[static_cast<std::size_t>((y * chat.width + x) * 4)];
    return sim::Color{p[2]} << 16 | sim::Color{p[1]} << 8 | p[0];
  };
  d.set_window_look(window, look);
  // The reading is checked, not the engine's speed on a loaded machine.
  win::testing::ScopedOcrTimeLimit generous(std::chrono::minutes(5));
  ASSERT_TRUE(t.call("main", "set_cloud_ocr", {{"on", true}}).has_value());
  Json record = summon();
  ASSERT_TRUE(t.call("main", "set_cloud_ocr", {{"on", false}}).has_value());
  EXPECT_EQ(record["mode"], "ocr");
  EXPECT_EQ(record["context"], "Привет! Когда встречаемся?");
  EXPECT_EQ(record["messages"], (Json::array({{{"role", "them"}, {"text", "Привет! Когда встречаемся?"}},
                                              {{"role", "me"}, {"text", "Sure, at six"}}})));
  ASSERT_TRUE(record.contains("screenshot"));
  EXPECT_GT(record["screenshot"].get<std::string>().size(), 100u);
}

// Summons that must not start: one while another runs (flag untouched, no second pause), one
// with the pop-up in front (every window asked to retry), one with the settings window in front.
TEST_F(SummonFlowTest, ASummonIsRefusedWhileBusyOrWhileOurWindowIsInFront) {
  inline_::testing::ScopedRuntimeChannel channel;
  open_app("Notes.exe", {focused(sim::edit_field("field", "Comment", "Hi there!", kFieldRect))});
  t.state().summon_busy.store(true);
  const shell::Shortcut hotkey = *parse_hotkey_id("ctrl_alt_j");
  on_global_shortcut(t.app(), hotkey, {hotkey.id(), shell::ShortcutState::Released});
  EXPECT_TRUE(t.state().summon_busy.load());
  EXPECT_FALSE(channel->try_recv());
  t.state().summon_busy.store(false);

  const desktop::WindowHandle setup = d.open_window({.pid = d.own_pid()});
  d.activate(setup);
  EXPECT_EQ(summon(), Json(nullptr));
  d.activate(main_window);
  ASSERT_TRUE(t.app().window("main")->show());
  EXPECT_EQ(summon(), Json(nullptr));
  EXPECT_FALSE(channel->try_recv()) << "no pause either way";
  for (const char* label : {"main", "setup", "updates"}) {
    EXPECT_EQ(t.harness().payloads(label, "retry-summon").size(), 1u) << label;
  }
}

// A control whose selection UI Automation cannot see: it comes through Ctrl+C, right away in
// Discord, whose editable field then anchors the pop-up, and elsewhere on the screen road, where
// the copy wins over the OCR and the pop-up goes to the pointer; the user's clipboard is put back
// either way.
TEST_F(SummonFlowTest, ASelectionUiAutomationCannotSeeIsCopied) {
  t.harness().set_cursor({640, 480});
  struct Case {
    const char* exe;
    bool editable;  // its text readable through the Value pattern, its selection not
    app::PopupAnchor anchor;
  };
  const Case cases[] = {
      {"Discord.exe", true, {200, 800, 800, 50}},
      {"Paint.exe", false, {640, 480, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    sim::ElementSpec canvas;
    canvas.id = std::string("canvas-") + c.exe;
    canvas.focusable = true;
    canvas.focused = true;
    canvas.rect = kFieldRect;
    canvas.value_pattern = c.editable;
    canvas.field = std::make_shared<sim::Field>("Hello from the canvas");
    canvas.field->select(0, 10);
    open_app(c.exe, {canvas});
    const auto clipboard = users_clipboard();
    Json record = summon();
    EXPECT_EQ(record["mode"], "selection");
    EXPECT_EQ(record["context"], "Hello from");
    EXPECT_EQ(record["draft"], "");
    EXPECT_EQ(t.state().popup_anchor.get(), c.anchor);
    EXPECT_EQ(t.state().anchor_is_field.load(), c.editable);
    for (const sim::ClipItem& item : clipboard) EXPECT_EQ(d.clipboard().bytes(item.format), item.bytes);
  }
}

// The Ctrl+C copy counts only while the summoned window stays in front: once the user brings
// another window forward, polling stops, nothing is copied and the user's clipboard comes back,
// even when the summoned window is in front again by the time its copy lands.
TEST_F(SummonFlowTest, TheCopyStopsWhenAnotherWindowComesToTheFront) {
  struct Case {
    const char* what;
    bool switch_away;
    std::optional<std::string> copied;
  };
  const Case cases[] = {
      {"stays in front", false, "Hello from"},
      {"another window in front for a moment", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::ElementSpec canvas;
    canvas.focused = true;
    canvas.field = std::make_shared<sim::Field>("Hello from the canvas");
    canvas.field->select(0, 10);
    const desktop::WindowHandle window = open_app("Paint.exe", {canvas});
    const desktop::WindowHandle other = d.open_window({.pid = d.start_process({.image_path = "C:\\Apps\\Mail.exe"})});
    d.activate(window);
    d.input().set_behaviour(window, {.copy_delay = 400ms});
    if (c.switch_away) {
      d.input().at(120ms, [this, other] { d.activate(other); });
      d.input().at(250ms, [this, window] { d.activate(window); });
    }
    win::summon_target_window.store(window);
    const auto clipboard = users_clipboard();
    EXPECT_EQ(copy_foreground_selection(t.app()), c.copied);
    for (const sim::ClipItem& item : clipboard) EXPECT_EQ(d.clipboard().bytes(item.format), item.bytes);
    // What was still to happen does so before its windows close.
    static_cast<sys::VirtualClock&>(d.clock()).advance(1s);
    d.close_window(window);
    d.close_window(other);
  }
}

// The record waits for "main": another window's take gives null and leaves it; a newer capture
// replaces one never taken.
TEST_F(SummonFlowTest, OnlyThePopUpTakesTheNewestRecordOnce) {
  publish_summon(t.app(), CaptureRecord{.context = "first", .mode = "selection"});
  publish_summon(t.app(), CaptureRecord{.context = "second", .mode = "selection"});
  EXPECT_EQ(*t.call("setup", "take_summon"), Json(nullptr));
  EXPECT_EQ((*t.call("main", "take_summon"))["context"], "second");
  EXPECT_EQ(*t.call("main", "take_summon"), Json(nullptr));
  EXPECT_EQ(t.harness().payloads("main", "summon-ready").size(), 2u);
  EXPECT_TRUE(t.harness().payloads("setup", "summon-ready").empty());
}

// After the pop-up lost the focus it hides, unless what took the focus is its own drop-down.
TEST_F(SummonFlowTest, ThePopUpStaysWhenItsOwnDropDownTakesTheFocus) {
  for (bool own_drop_down : {true, false}) {
    SCOPED_TRACE(own_drop_down ? "own drop-down" : "another application");
    ASSERT_TRUE(t.call("main", "fit", {{"height", 200}}).has_value());
    t.harness().focus("main");
    const desktop::WindowHandle front = own_drop_down ? d.open_window({.pid = d.own_pid(), .owner = main_window})
                                                      : open_app("Notes.exe", {});
    d.activate(front);
    t.harness().blur("main");
    if (own_drop_down) {
      std::this_thread::sleep_for(100ms);
      EXPECT_TRUE(t.visible("main"));
    } else {
      EXPECT_TRUE(eventually([&] { return !t.visible("main"); })) << ::testing::PrintToString(t.lines());
    }
    d.close_window(front);
  }
}

TEST(MessengerAppTest, KnownNamesWhateverTheirCaseAndSpaces) {
  for (const char* name : {"Telegram", " telegram desktop ", "СООБЩЕНИЯ", "Discord Canary", "ms-teams"}) {
    EXPECT_TRUE(is_messenger_app(name)) << name;
  }
  for (const char* name : {"", "notes", "telegram2", "discord-canary", "chrome"})
    EXPECT_FALSE(is_messenger_app(name)) << name;
}

TEST(InstalledAppsTest, RunningOrInstalledApplicationsAreFoundThroughTheDispatcher) {
  TestApp t;
  t.desktop().start_process({.image_path = "C:\\Users\\u\\AppData\\Roaming\\Telegram Desktop\\Telegram.exe"});
  t.desktop().registry().set_folder_variable("LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local");
  t.desktop().registry().add_file("C:\\Users\\u\\AppData\\Local\\Discord\\app-1.0.9\\Discord.exe");
  EXPECT_EQ(*t.call("setup", "installed_inline_apps", {{"bundles", {"Slack", "Telegram", "Discord", "../x"}}}),
            (Json::array({"Telegram", "Discord"})));
}

}  // namespace
}  // namespace assistant
