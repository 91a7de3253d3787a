/*
 * Drives DesktopDrive directly, without a server, against a simulated desktop and an in-memory
 * shell. The fixture records the window in front at each shortcut event, which shows whether the
 * desktop was brought up to date before the shortcut fired. Other tests change the scene through
 * one method and check it through read_back or the desktop itself. Refused requests are checked
 * for their exact message and, where it matters, for having changed nothing.
 */
#include "tools/testhost/desktop_drive.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/sim/clipboard.h"
#include "platform/sys/clock.h"
#include "tools/testhost/testhost_test_app.h"

namespace testhost {
namespace {

using shell::Json;

constexpr shell::Shortcut kHotkey{shell::mods::kCtrl | shell::mods::kAlt, 28};

// The in-memory shell with a global-shortcut handler that notes, for every press and release,
// which window the desktop has in front at that moment.
struct DriveTest : ::testing::Test {
  // Order matters here: the desktop is built on the clock, and members are destroyed in reverse,
  // so the drive goes before the desktop it refers to.
  sys::VirtualClock clock;
  sim::Desktop d{clock};
  std::unique_ptr<shell::Runner> runner;
  std::shared_ptr<shell::headless::Harness> harness;
  std::vector<std::pair<shell::ShortcutState, desktop::WindowHandle>> fired;
  // Controls only what the drive's callback reports; whether the shell has the shortcut registered
  // is a separate matter.
  bool hotkey_known = true;
  std::unique_ptr<DesktopDrive> drive;

  void SetUp() override {
    shell::Builder builder;
    builder.plugin_global_shortcuts([this](shell::App&, const shell::Shortcut&, const shell::ShortcutEvent& event) {
      fired.emplace_back(event.state, d.foreground_window());
    });
    // The harness is handed over during build(), so it is null until the next line has run.
    auto factory = shell::headless::backend_factory({.on_build = [this](auto h) { harness = std::move(h); }});
    runner = std::move(*builder.build(factory, testing::test_context()));
    ASSERT_TRUE(harness->start());
    drive = std::make_unique<DesktopDrive>(harness, d, [this]() -> std::optional<shell::Shortcut> {
      if (!hotkey_known) return std::nullopt;
      return kHotkey;
    });
  }

  desktop::WindowHandle popup_handle() {
    return static_cast<desktop::WindowHandle>(harness->app().window("main")->native_handle());
  }
};

TEST_F(DriveTest, AChatComesToTheFrontWithAnEmptyFocusedFieldAndTheUsersClipboard) {
  ASSERT_TRUE(drive->open_chat({{"app", "Telegram"},
                                {"messages", {{{"role", "them"}, {"text", "Привет!"}}, {{"role", "me"}, {"text", "Да"}}}},
                                {"clipboard", {{"text", "мой буфер"}, {"image_hex", "28000000ff00"}}}}));
  const desktop::WindowHandle chat = d.foreground_window();
  ASSERT_NE(chat, 0u);
  EXPECT_EQ(d.process_image_path(d.window_thread_process(chat)->pid), u"C:\\Apps\\Telegram.exe");
  EXPECT_EQ(drive->read_back(),
            (Json{{"field", ""}, {"clipboard", {{"text", "мой буфер"}, {"image_hex", "28000000ff00"}}}}));
  // Typed through the desktop, not through the drive, so this shows that read_back looks at the
  // live field.
  d.field("composer").type_utf8("ответ");
  EXPECT_EQ(drive->read_back()["field"], "ответ");

  // The next application replaces this one; without "clipboard" the clipboard is left alone.
  ASSERT_TRUE(drive->open_chat({{"app", "Bank"}, {"field", "password"}}));
  // Opening the second chat ended the first one's process, and its window went with it.
  EXPECT_FALSE(d.is_window(chat));
  EXPECT_TRUE(d.node("password")->spec.password);
  EXPECT_EQ(drive->read_back(),
            (Json{{"field", ""}, {"clipboard", {{"text", "мой буфер"}, {"image_hex", "28000000ff00"}}}}));
}

TEST_F(DriveTest, AChatThatCannotBeBuiltIsRefusedWithTheReason) {
  // Each body breaks one rule and is otherwise acceptable up to that check, because open_chat
  // reports the first problem it meets. Thirteen messages is the smallest number that does not
  // fit.
  const std::pair<Json, const char*> cases[] = {
      {Json::array(), "the chat must be an object"},
      {Json::object(), "app must be a program name such as \"Telegram\""},
      {{{"app", "C:\\Evil"}}, "app must be a program name such as \"Telegram\""},
      {{{"app", "T"}, {"field", "search"}}, "field must be \"composer\" or \"password\""},
      {{{"app", "T"}, {"layout", "greek"}}, "layout must be \"latin\" or \"cyrillic\""},
      {{{"app", "T"}, {"messages", "hi"}}, "messages must be an array"},
      {{{"app", "T"}, {"messages", {{{"role", "bot"}, {"text", "hi"}}}}}, "a message is {\"role\": \"them\" | \"me\", \"text\": …}"},
      {{{"app", "T"}, {"messages", Json::array({Json::array()})}}, "a message is {\"role\": \"them\" | \"me\", \"text\": …}"},
      {{{"app", "T"}, {"messages", Json(std::vector<Json>(13, {{"text", "x"}}))}}, "too many messages for the window"},
      {{{"app", "T"}, {"clipboard", {{"image_hex", "abc"}}}}, "image_hex must have an even length"},
      {{{"app", "T"}, {"clipboard", {{"image_hex", "zz"}}}}, "image_hex is not hexadecimal"},
  };
  for (const auto& [body, reason] : cases) {
    auto answer = drive->open_chat(body);
    ASSERT_FALSE(answer) << body;
    EXPECT_EQ(answer.error(), reason) << body;
  }
  // One check after the loop covers all the cases, as a window opened by any of them would have
  // come to the front.
  EXPECT_EQ(d.foreground_window(), 0u) << "nothing was opened";
}

// The hotkey goes through the shell's registered shortcut, press then release, with the desktop
// told first whether the shell shows the pop-up in front.
TEST_F(DriveTest, TheHotkeyFiresTheRegisteredShortcutWithThePopUpWhereTheShellShowsIt) {
  hotkey_known = false;
  // Two different refusals: here the program names no hotkey; below it names one that the shell
  // does not have registered.
  EXPECT_EQ(drive->press_summon().error(), "the program has no summon hotkey registered");
  hotkey_known = true;
  EXPECT_EQ(drive->press_summon().error(), "the summon hotkey is not registered with the shell");
  ASSERT_TRUE(harness->app().backend().register_shortcut(kHotkey));
  ASSERT_TRUE(drive->open_chat({{"app", "Telegram"}}));
  const desktop::WindowHandle chat = d.foreground_window();

  // The pop-up is still hidden, so the chat stays in front for both events.
  ASSERT_TRUE(drive->press_summon());
  auto main = harness->app().window("main");
  // These calls change only the shell; the desktop learns of them inside the next press_summon.
  ASSERT_TRUE(main->show());
  ASSERT_TRUE(main->set_focus());
  ASSERT_TRUE(drive->press_summon());
  // Once the pop-up is hidden on the desktop too, the chat is expected in front again.
  ASSERT_TRUE(main->hide());
  ASSERT_TRUE(drive->press_summon());

  using S = shell::ShortcutState;
  // Three successful presses give two events each; the two refused ones at the start left no
  // entry.
  EXPECT_EQ(fired, (std::vector<std::pair<S, desktop::WindowHandle>>{{S::Pressed, chat},
                                                                      {S::Released, chat},
                                                                      {S::Pressed, popup_handle()},
                                                                      {S::Released, popup_handle()},
                                                                      {S::Pressed, chat},
                                                                      {S::Released, chat}}));
}

TEST_F(DriveTest, TheUsersKeysAndEditsReachTheChatAndWindowsReportTheirState) {
  ASSERT_TRUE(drive->open_chat({{"app", "Telegram"}}));
  ASSERT_TRUE(drive->tap_keys({{"keys", {"Tab", "Escape"}}}));
  std::vector<std::pair<std::uint16_t, bool>> keys;
  // Every tap is a key down followed by a key up, so two keys give four events. They must not be
  // marked as injected, because they stand for the user's own keyboard.
  for (const auto& k : d.input().delivered()) {
    EXPECT_FALSE(k.injected);
    keys.emplace_back(k.vk, k.up);
  }
  EXPECT_EQ(keys, (std::vector<std::pair<std::uint16_t, bool>>{{0x09, false}, {0x09, true}, {0x1B, false}, {0x1B, true}}));
  // The valid "Tab" comes first on purpose: a drive that tapped while still reading the list would
  // already have sent it.
  EXPECT_EQ(drive->tap_keys({{"keys", {"Tab", "F13"}}}).error(), "unknown key \"F13\"");
  EXPECT_EQ(d.input().delivered().size(), 4u);  // nothing of a refused list is pressed

  ASSERT_TRUE(drive->edit_field({{"text", "моя правка"}}));
  EXPECT_EQ(drive->read_back()["field"], "моя правка");
  // A number is refused, not converted to text.
  EXPECT_EQ(drive->edit_field({{"text", 5}}).error(), "text must be a text");

  ASSERT_TRUE(harness->app().window("main")->show());
  EXPECT_EQ((*drive->window_state({{"label", "main"}}))["visible"], true);
  EXPECT_EQ(drive->window_state({{"label", "nowhere"}}).error(), "no such window");
}

}  // namespace
}  // namespace testhost
