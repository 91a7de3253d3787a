// The summon, hotkey, link and tone commands through the dispatcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/test_app.h"
#include "assistant/account.h"
#include "assistant/deep_links.h"
#include "assistant/foreground.h"
#include "assistant/hotkeys.h"
#include "assistant/summon.h"
#include "assistant/tray.h"

namespace app {
namespace {

using shell::Json;
using testing::TestApp;
namespace mods = shell::mods;

// Turns both outcomes into text, so a call that wrongly succeeds fails the comparison and shows
// its answer, as in "(success null)", and no value is read from a failed result.
std::string error_of(const shell::Result<Json>& r) { return r ? "(success " + r->dump() + ")" : r.error(); }

// Covers the three pure functions behind the hotkey commands: id to shortcut, id to label, and
// stored id to the id used at start. No app is needed.
TEST(HotkeyIdsTest, ParseLabelAndStartupChoice) {
  using assistant::parse_hotkey_id;
  // The second member is the key code the parser yields. Space gives 62 under either modifier
  // pair, so it depends on the key alone.
  EXPECT_EQ(parse_hotkey_id("ctrl_alt_space"), (shell::Shortcut{mods::kCtrl | mods::kAlt, 62}));
  EXPECT_EQ(parse_hotkey_id("alt_period"), (shell::Shortcut{mods::kAlt, 46}));
  EXPECT_EQ(parse_hotkey_id("cmd_shift_space"), (shell::Shortcut{mods::kSuper | mods::kShift, 62}));
  // A custom id is "custom:", then modifiers and a key joined by "+", then "|" and a label.
  // Modifier case does not matter, and "KeyQ" and "q" both give 35.
  EXPECT_EQ(parse_hotkey_id("custom:Ctrl+Shift+KeyQ|Мой"), (shell::Shortcut{mods::kCtrl | mods::kShift, 35}));
  EXPECT_EQ(parse_hotkey_id("custom:alt+q|Q"), (shell::Shortcut{mods::kAlt, 35}));
  // In order: empty, a fixed id outside the set, a custom id without "|", an unknown modifier, no
  // shortcut before the label, and an empty part between two pluses.
  for (const char* bad : {"", "ctrl_alt_x", "custom:Ctrl+Alt+Q", "custom:Ctrl+Nope|x", "custom:|x", "custom:Ctrl++Q|x"}) {
    EXPECT_FALSE(parse_hotkey_id(bad).has_value()) << bad;
  }
  EXPECT_EQ(assistant::hotkey_label("alt_period"), "Alt+.");
  // The label starts after the first "|", and later bars belong to it: the text after
  // "custom:Ctrl+Alt+Q|" is "Ctrl+Alt+Q|x".
  EXPECT_EQ(assistant::hotkey_label("custom:Ctrl+Alt+Q|Ctrl+Alt+Q|x"), "Ctrl+Alt+Q|x");
  // An id with no label to offer gets that of the first choice, ctrl_alt_space, instead of an
  // error.
  EXPECT_EQ(assistant::hotkey_label("custom:Ctrl+Alt+Q"), "Ctrl+Alt+Space");
  EXPECT_EQ(assistant::hotkey_label("alt_space"), "Ctrl+Alt+Space");

  // Function keys are accepted, and the parser demands no modifier: F12 alone gives a modifier
  // mask of 0. Whether a shortcut may be used is decided apart from parsing.
  EXPECT_EQ(parse_hotkey_id("custom:alt+F5|F5"), (shell::Shortcut{mods::kAlt, 119}));
  EXPECT_EQ(parse_hotkey_id("custom:F12|F12"), (shell::Shortcut{0, 126}));

  // The stored id when it can be the summon hotkey, else the first choice; the reserved rules
  // apply here too, so a stored shortcut the system keeps is never grabbed.
  const std::pair<std::optional<std::string>, std::string> startup[] = {
      {std::nullopt, "ctrl_alt_space"},
      {"ctrl_alt_k", "ctrl_alt_k"},
      {"custom:control+alt+KeyQ|Q", "custom:control+alt+KeyQ|Q"},
      {"ctrl_alt_k\n", "ctrl_alt_space"},
      {"custom:control+alt+KeyQ", "ctrl_alt_space"},
      {"custom:Ctrl+Alt+KeyX|X", "ctrl_alt_space"},
      {"custom:control+KeyC|C", "ctrl_alt_space"},
      {"alt_space", "ctrl_alt_space"},
      {"cmd_shift_space", "ctrl_alt_space"},
  };
  // A usable id comes back exactly as stored, label included. The fallbacks cover a trailing
  // newline, which is not trimmed, a custom id without a label, and shortcuts that parse but are
  // reserved, such as Ctrl+Alt+X.
  for (const auto& [stored, chosen] : startup) {
    EXPECT_EQ(assistant::choose_startup_hotkey(stored), chosen) << stored.value_or("(none)");
  }
}

// The steps build on each other: the refusals must leave the first registration and id alone, so
// that the later swap has something to replace.
TEST(HotkeyCommandsTest, SetHotkeySwapsTheRegistrationOrRefuses) {
  TestApp t;
  const shell::Shortcut ctrl_alt_space{mods::kCtrl | mods::kAlt, 62}, ctrl_alt_j{mods::kCtrl | mods::kAlt, 28};
  // Stands in for the registration made at start. Without it the later swap would have no old
  // shortcut to release.
  ASSERT_TRUE(t.app().backend().register_shortcut(ctrl_alt_space).has_value());
  // Puts a conflict in place so that its disappearance after the successful change can be
  // observed.
  t.state().hotkey_conflict.set(assistant::HotkeyCheck{"x"});
  // Three refusals in turn: an id that does not parse, one of the program's own shortcuts, and one
  // kept by the system. Each has its own error text.
  EXPECT_EQ(error_of(t.call("setup", "set_hotkey", {{"id", "what"}})), "unknown");
  EXPECT_EQ(error_of(t.call("setup", "set_hotkey", {{"id", "custom:Ctrl+Alt+T|T"}})), "Сочетание занято самим Dirirazerod");
  EXPECT_EQ(error_of(t.call("setup", "set_hotkey", {{"id", "alt_space"}})),
            "Сочетание занято: системой или редактированием текста");
  // Key 29 with Ctrl+Alt is what "ctrl_alt_k" stands for. No reserved rule covers it, so the
  // refusal comes from another application holding it.
  t.harness().set_taken_elsewhere({mods::kCtrl | mods::kAlt, 29});
  EXPECT_EQ(error_of(t.call("setup", "set_hotkey", {{"id", "ctrl_alt_k"}})),
            "the shortcut is registered by another application");
  // After four refusals the id is still the initial one, so a failed change does not leave a
  // half-applied choice.
  EXPECT_EQ(t.state().hotkey_id.get(), "ctrl_alt_space");

  // The answer is the new label, and the same text goes to the settings window as the
  // "hotkey-changed" payload. The id is what gets stored.
  EXPECT_EQ(*t.call("setup", "set_hotkey", {{"id", "ctrl_alt_j"}}), "Ctrl+Alt+J");
  // An exact match of the whole list: it proves both that J was registered and that Ctrl+Alt+Space
  // was released.
  EXPECT_THAT(t.harness().registered_shortcuts(), ::testing::ElementsAre(ctrl_alt_j));
  EXPECT_EQ(t.state().hotkey_id.get(), "ctrl_alt_j");
  EXPECT_FALSE(t.state().hotkey_conflict.get().has_value());
  EXPECT_EQ(t.read("hotkey"), "ctrl_alt_j");
  EXPECT_EQ(t.harness().payloads("setup", "hotkey-changed"), std::vector<Json>{"Ctrl+Alt+J"});

  // K is still held elsewhere. The suggestion is an [id, label] pair naming ctrl_alt_space, which
  // became available again when the swap to J released it.
  auto check = *t.call("setup", "check_hotkey", {{"id", "ctrl_alt_k"}});
  EXPECT_EQ(check, (Json{{"id", "ctrl_alt_k"},
                         {"label", "Ctrl+Alt+K"},
                         {"free", false},
                         {"by", "другим приложением"},
                         {"suggestion", Json::array({"ctrl_alt_space", "Ctrl+Alt+Space"})}}));
  // The shortcut the program itself holds as its summon hotkey counts as free, or the page would
  // report the current choice as a conflict.
  EXPECT_EQ((*t.call("setup", "check_hotkey", {{"id", "ctrl_alt_j"}}))["free"], true);
  // Neither check may disturb the live registration: J is still the sole entry.
  EXPECT_THAT(t.harness().registered_shortcuts(), ::testing::ElementsAre(ctrl_alt_j));
}

// The same shortcut under another id keeps the one registration; the rest of the change happens.
TEST(HotkeyCommandsTest, SetHotkeyToTheSameShortcutKeepsItsRegistration) {
  TestApp t;
  const shell::Shortcut ctrl_alt_space{mods::kCtrl | mods::kAlt, 62};
  ASSERT_TRUE(t.app().backend().register_shortcut(ctrl_alt_space).has_value());
  t.state().hotkey_conflict.set(assistant::HotkeyCheck{"ctrl_alt_space", "Ctrl+Alt+Space", false});
  // All three ids resolve to Ctrl+Alt with key 62: a custom spelling, the very same id again, then
  // the fixed id. "control" is accepted as a modifier name just like "Ctrl".
  for (const char* id : {"custom:control+alt+Space|Мой", "custom:control+alt+Space|Мой", "ctrl_alt_space"}) {
    ASSERT_TRUE(t.call("setup", "set_hotkey", {{"id", id}}).has_value()) << id;
    EXPECT_THAT(t.harness().registered_shortcuts(), ::testing::ElementsAre(ctrl_alt_space)) << id;
    EXPECT_EQ(t.read("hotkey"), id);
    EXPECT_FALSE(t.state().hotkey_conflict.get().has_value());
  }
  // The event is sent for each call, even the repeated one, and carries the label of the id just
  // set, not one derived from the keys.
  EXPECT_EQ(t.harness().payloads("setup", "hotkey-changed"), (std::vector<Json>{"Мой", "Мой", "Ctrl+Alt+Space"}));
}

// Who holds a shortcut, as the page's check tells it: the system or text editing, the program's
// own fixed shortcuts, or nobody.
TEST(HotkeyCommandsTest, CheckNamesWhoKeepsAShortcut) {
  // These are the texts of the "by" field. The first also ends the refusal of set_hotkey, where it
  // follows a colon.
  const std::string system = "системой или редактированием текста", ours = "самим Dirirazerod";
  const std::pair<const char*, std::string> cases[] = {
      // F12 with any modifiers.
      {"custom:F12|F12", system},
      {"custom:control+alt+F12|F12", system},
      // Exactly Ctrl: editing, saving, closing, the input language and the window switch.
      {"custom:control+KeyA|A", system},
      {"custom:control+KeyC|C", system},
      {"custom:control+KeyS|S", system},
      {"custom:control+KeyV|V", system},
      {"custom:control+KeyW|W", system},
      {"custom:control+KeyX|X", system},
      {"custom:control+KeyY|Y", system},
      {"custom:control+KeyZ|Z", system},
      {"custom:control+Space|Space", system},
      {"custom:control+Tab|Tab", system},
      {"custom:control+Escape|Esc", system},
      // Exactly Alt: the window menu, the window switch and closing.
      {"alt_space", system},
      {"custom:alt+Tab|Tab", system},
      {"custom:alt+F4|F4", system},
      // The task manager and the secure attention keys.
      {"custom:control+shift+Escape|Esc", system},
      {"custom:control+alt+Delete|Del", system},
      // Win with D, E, L, R, Space or Tab, whatever else is held.
      {"cmd_shift_space", system},
      {"custom:super+KeyD|D", system},
      {"custom:super+KeyE|E", system},
      {"custom:control+alt+super+KeyL|L", system},
      {"custom:super+KeyR|R", system},
      {"custom:super+Tab|Tab", system},
      // The program's own fixed shortcuts, exactly Ctrl+Alt.
      {"custom:control+alt+KeyS|S", ours},
      {"custom:control+alt+KeyT|T", ours},
      {"custom:control+alt+KeyX|X", ours},
      // Free: the five choices and near neighbours of the rules above, whose modifier sets differ.
      {"ctrl_alt_space", ""},
      {"alt_period", ""},
      {"ctrl_shift_space", ""},
      {"ctrl_alt_j", ""},
      {"ctrl_alt_k", ""},
      {"custom:KeyQ|Q", ""},
      {"custom:shift+KeyQ|Q", ""},
      {"custom:super+KeyQ|Q", ""},
      {"custom:control+shift+KeyZ|Z", ""},
      {"custom:control+shift+KeyS|S", ""},
      {"custom:control+alt+shift+KeyS|S", ""},
      {"custom:control+alt+KeyA|A", ""},
      {"custom:control+Backspace|B", ""},
      {"custom:control+Delete|D", ""},
      {"custom:alt+Escape|Esc", ""},
      {"custom:alt+shift+Tab|Tab", ""},
      {"custom:control+F4|F4", ""},
      {"custom:alt+F5|F5", ""},
  };
  // One app serves the whole table, which is sound because neither a check nor a refused change
  // leaves a registration behind. The last expectation confirms it.
  TestApp t;
  for (const auto& [id, by] : cases) {
    auto check = t.call("setup", "check_hotkey", {{"id", id}});
    // Stops the test at an id that does not parse, since the lines below read the answer without
    // testing it again.
    ASSERT_TRUE(check.has_value()) << id << ": " << check.error();
    EXPECT_EQ((*check)["free"], by.empty()) << id;
    // A free shortcut has JSON null in "by", not an empty string, and the page has to tell the two
    // apart.
    EXPECT_EQ((*check)["by"], by.empty() ? Json(nullptr) : Json(by)) << id;
    // For system shortcuts, set_hotkey must agree with the check, so the page cannot apply what it
    // was told is taken.
    if (by == system) {
      EXPECT_EQ(error_of(t.call("setup", "set_hotkey", {{"id", id}})), "Сочетание занято: " + system) << id;
    }
  }
  EXPECT_TRUE(t.harness().registered_shortcuts().empty());
}

// A summon hotkey that did not register at start stays the chosen id (as the set-up hook keeps
// it), but is reported free only once the program really holds it.
TEST(HotkeyCommandsTest, OwnSummonHotkeyIsFreeOnlyWhileRegistered) {
  const std::string id = "custom:control+alt+KeyQ|Q";
  const shell::Shortcut ctrl_alt_q{mods::kCtrl | mods::kAlt, 35};
  // Another application holds Ctrl+Alt+Q before the app starts, so registering it would fail.
  TestApp t({.taken_elsewhere = {ctrl_alt_q}});
  // Sets the chosen id directly, without registering anything. This separates the two conditions:
  // the id matches, but the program holds no shortcut.
  t.state().hotkey_id.set(id);
  auto check = *t.call("setup", "check_hotkey", {{"id", id}});
  EXPECT_EQ(check["free"], false);
  EXPECT_EQ(check["by"], "другим приложением");

  t.harness().set_taken_elsewhere(ctrl_alt_q, false);
  // Setting the id that is already chosen must still attempt the registration. Skipping the work
  // because the ids are equal would leave the hotkey dead.
  ASSERT_TRUE(t.call("setup", "set_hotkey", {{"id", id}}).has_value());
  EXPECT_EQ((*t.call("setup", "check_hotkey", {{"id", id}}))["free"], true);
  EXPECT_THAT(t.harness().registered_shortcuts(), ::testing::ElementsAre(ctrl_alt_q));
}

// A sign-in link either does everything (keeps the token, shows the settings window, sends one
// event) or nothing at all.
TEST(DeepLinkTest, OnlyASoundSignInLinkDeliversItsToken) {
  // An empty token field means the link has to be ignored.
  struct Case {
    std::string url;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"vantorelie://auth?token=abc", "abc"},
      {"vantorelie://auth/?token=a%20b&from=site", "a b"},
      {"vantorelie://auth?token=", std::nullopt},
      {"vantorelie://auth?token=a&token=b", std::nullopt},
      {"vantorelie://auth?token=a%0Ab", std::nullopt},
      {"vantorelie://auth?token=a%C2%85b", std::nullopt},
      {"vantorelie://auth?token=" + std::string(8193, 't'), std::nullopt},
      {"vantorelie://auth?token=" + std::string(8192, 't'), std::string(8192, 't')},
      {"vantorelie://user@auth?token=a", std::nullopt},
      {"vantorelie://auth:80?token=a", std::nullopt},
      {"vantorelie://auth/x?token=a", std::nullopt},
      {"vantorelie://Auth?token=a", std::nullopt},
      {"other://auth?token=a", std::nullopt},
      {"vantorelie auth", std::nullopt},
      {"vantorelie://auth?token=a+b&token%3D=x", "a b"},
      {"vantorelie://auth?token=%00abc", std::nullopt},
      {"vantorelie://auth?token=abc%7F", std::nullopt},
      {" vantorelie://auth?token=abc", std::nullopt},
      {"vantorelie://auth?token=abc ", std::nullopt},
      {"vantorelie://auth?token=a\tb", std::nullopt},
      {"vantorelie://auth?x=1#token=abc", std::nullopt},
  };
  for (const Case& c : cases) {
    // A new app for each link, so a token or a shown window from an earlier case cannot hide a
    // failure.
    TestApp t;
    assistant::handle_deep_link(t.app(), c.url);
    // The token is compared after decoding: "a%20b" and "a+b" both give "a b", while an encoded
    // line break, NUL, DEL or U+0085 rejects the link. 8192 letters pass and 8193 do not. The key
    // "token%3D" decodes to "token=", so it is no second token.
    EXPECT_EQ(t.state().auth_token.get(), c.token) << c.url.substr(0, 60);
    EXPECT_EQ(t.visible("setup"), c.token.has_value()) << c.url.substr(0, 60);
    EXPECT_EQ(t.harness().payloads("setup", "auth-token-ready").size(), c.token ? 1u : 0u);
  }
}

// Both spellings, with and without trailing slashes, are handled as summons, and a summon already
// under way is left alone.
TEST(DeepLinkTest, SummonLinksStartOneSummon) {
  TestApp t;
  for (const char* url : {"vantorelie://summon", "vantorelie://summon//"}) {
    // Clears the flag so that each link meets an idle state.
    t.state().summon_busy.store(false);
    assistant::handle_deep_link(t.app(), url);
    // The worker releases the flag when its capture ends.
    for (int i = 0; i < 1000 && t.state().summon_busy.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(t.state().summon_busy.load()) << url;
  }
  // With the flag held by hand, a further link must not start a worker. A worker would release the
  // flag at its end, and the hold would be lost.
  t.state().summon_busy.store(true);
  assistant::handle_deep_link(t.app(), "vantorelie://summon");
  EXPECT_TRUE(t.state().summon_busy.load());
}

TEST(SummonTest, ASummonWhileThePopUpIsInFrontAsksEveryWindowToRetry) {
  TestApp t;
  // Our own window is in front on the desktop, and "main" holds the focus.
  t.desktop().activate(t.desktop().open_window(
      {.pid = t.desktop().own_pid(), .handle = desktop::WindowHandle(t.app().window("main")->native_handle())}));
  ASSERT_TRUE(t.app().window("main")->show());
  ASSERT_TRUE(t.app().window("main")->set_focus());
  assistant::trigger_summon(t.app());
  // Runs the queued work first, so the events are there to be counted.
  t.harness().run_until_idle();
  EXPECT_FALSE(t.state().summon_busy.load()) << "no worker starts";
  // The retry request is broadcast: each window gets exactly one, not just the one in front.
  for (const auto& window : t.app().windows()) {
    EXPECT_EQ(t.harness().payloads(window->label(), "retry-summon").size(), 1u) << window->label();
  }
}

// The settings page takes only the latest token, once; another window never takes it.
TEST(DeepLinkTest, ALaterSignInLinkReplacesAnUntakenToken) {
  TestApp t;
  assistant::handle_deep_link(t.app(), "vantorelie://auth?token=first");
  assistant::handle_deep_link(t.app(), "vantorelie://auth?token=second");
  // Each link announces itself, so there are two events although a single token is waiting.
  EXPECT_EQ(t.harness().payloads("setup", "auth-token-ready").size(), 2u);
  EXPECT_TRUE(t.harness().payloads("main", "auth-token-ready").empty());
  // Being refused must not consume the token: "main" gets null, and the settings window can still
  // take "second" right after.
  EXPECT_EQ(*t.call("main", "take_auth_token"), Json(nullptr));
  EXPECT_EQ(*t.call("setup", "take_auth_token"), "second");
  // Taking empties the slot, so a second take yields null.
  EXPECT_EQ(*t.call("setup", "take_auth_token"), Json(nullptr));
}

// Only the exact summon text summons; everything else near it is ignored and starts nothing.
TEST(DeepLinkTest, NearSummonLinksAreIgnored) {
  for (const char* url : {"vantorelie://summon?x=1", "vantorelie://summon#top", "VANTORELIE://summon",
                          " vantorelie://summon", "vantorelie://summon/x", "vantorelie://summon\\"}) {
    TestApp t;
    t.state().summon_busy.store(true);  // a summon would be refused; none may even be tried
    assistant::handle_deep_link(t.app(), url);
    EXPECT_TRUE(t.state().summon_busy.load()) << url;
    // Checks the whole event list, so neither a retry request nor a sign-in event may come from a
    // link that merely resembles a summon.
    EXPECT_TRUE(t.harness().emitted().empty()) << url;
    EXPECT_FALSE(t.state().auth_token.get().has_value()) << url;
  }
}

// Two stages are tested together: the address check, with one error for malformed text and another
// for unsupported links, and the hand-over to the desktop, which can fail by itself.
TEST(OpenUrlTest, OpensWebLinksOnly) {
  TestApp t;
  // This address is acceptable, but the desktop will refuse to open it, which produces the third
  // error text.
  t.desktop().refuse_shell_open("https://fails.example/");
  const std::pair<const char*, const char*> cases[] = {
      {"https://vantorelie.ru/help", ""},
      {"http://localhost:5173/x", ""},
      {"http://127.0.0.1/", ""},
      {"http://[::1]:80/", ""},
      {"http://example.org/", "Эта ссылка не поддерживается"},
      {"file:///etc/passwd", "Эта ссылка не поддерживается"},
      {"https://user:pw@example.org/", "Эта ссылка не поддерживается"},
      {"not a link", "Некорректная ссылка"},
      {"https://fails.example/", "Не удалось открыть браузер"},
      {"https://vantorelie.ru:8443/a?b=c#d", ""},
      {"https://vantorelie.ru/%0A%09", ""},  // percent-encoded, the browser gets them as text
      {"http://localhost.example.org/", "Эта ссылка не поддерживается"},
      {"mailto:help@vantorelie.ru", "Эта ссылка не поддерживается"},
      {"vantorelie://summon", "Эта ссылка не поддерживается"},
      {"https://user@example.org/", "Эта ссылка не поддерживается"},
      // The raw text goes to the browser, so it must be clean as sent.
      {" https://vantorelie.ru/", "Некорректная ссылка"},
      {"https://vantorelie.ru/ ", "Некорректная ссылка"},
      {"https://vantorelie.ru/\tx", "Некорректная ссылка"},
      {"https://vantorelie.ru/\nx", "Некорректная ссылка"},
      {"https://vantorelie.ru/\u0085x", "Некорректная ссылка"},
      {"https://evil.example\\@vantorelie.ru/", "Некорректная ссылка"},
  };
  // An empty error means the call must succeed. Plain http passes for the loopback hosts here but
  // not for example.org, nor for a name that merely begins with "localhost". A user name in the
  // address is refused even with https.
  for (const auto& [url, error] : cases) {
    auto answer = t.call("setup", "open_url", {{"url", url}});
    EXPECT_EQ(answer ? "" : answer.error(), error) << url;
  }
  EXPECT_EQ(t.desktop().shell_opened(),
            (std::vector<std::string>{"https://vantorelie.ru/help", "http://localhost:5173/x", "http://127.0.0.1/",
                                      "http://[::1]:80/", "https://fails.example/",
                                      "https://vantorelie.ru:8443/a?b=c#d", "https://vantorelie.ru/%0A%09"}));
}

// Tone, labels and placement are each set and then read back. A refused value comes first where
// the command has a fixed set of values.
TEST(ToneCommandsTest, DefaultToneAndLabels) {
  TestApp t;
  EXPECT_EQ(error_of(t.call("setup", "set_default_tone", {{"tone", "angry"}})), "unknown tone");
  EXPECT_EQ(*t.call("setup", "set_default_tone", {{"tone", "humor"}}), Json(nullptr));
  EXPECT_EQ(*t.call("setup", "get_default_tone"), "humor");
  EXPECT_EQ(t.read("tone"), "humor");
  // Whatever the page sends is kept exactly as sent, in compact JSON.
  for (const Json& labels : {Json{{"work", "Деловой"}, {"calm", 5}}, Json::array({"a", 1}), Json("Тихо")}) {
    ASSERT_TRUE(t.call("setup", "set_tone_labels", {{"labels", labels}}).has_value()) << labels.dump();
    EXPECT_EQ(t.read("tone_labels.json"), labels.dump());
  }
  // Names are matched with their case: "Dock" is refused while "dock" is accepted, and the
  // placement stays at its initial "menu" after the refusal.
  EXPECT_EQ(error_of(t.call("setup", "set_placement", {{"placement", "Dock"}})), "unknown placement");
  EXPECT_EQ(*t.call("setup", "get_placement"), "menu");
  ASSERT_TRUE(t.call("setup", "set_placement", {{"placement", "dock"}}).has_value());
  EXPECT_EQ(*t.call("setup", "get_placement"), "dock");
  // Docked placement also changes the window itself: the settings window must appear in the
  // taskbar.
  EXPECT_FALSE(t.harness().window_state("setup")->skip_taskbar);
}

TEST(ScenarioMenuTest, ShowsTheFirstTwelveEntriesWithTheActiveOneChecked) {
  TestApp t;
  ASSERT_TRUE(t.call("main", "set_scenario_menu", {{"items", Json::array()}, {"active", ""}}).has_value());  // no tray yet
  auto built = assistant::build_tray(t.app());
  ASSERT_TRUE(built.has_value());
  t.state().scenario_items.set(*built);  // as the set-up hook does
  // Reads the scenario entries from the live tray menu in menu order, picking them by id prefix so
  // that the other menu items do not count.
  auto section = [&] {
    std::vector<std::pair<std::string, bool>> entries;
    auto spec = t.harness().tray_spec(assistant::kTrayId);
    for (const auto& item : spec->menu) {
      if (item.id.starts_with("scenario:")) entries.emplace_back(item.text, item.checked);
    }
    return entries;
  };
  auto builtin = section();  // until the page sends its list: the built-in one, nothing checked
  ASSERT_EQ(builtin.size(), 5u);
  for (const auto& [name, checked] : builtin) EXPECT_FALSE(checked) << name;
  // Mixes both accepted item forms, an object and an [id, name] array. The second name has 50
  // letters, to exceed the 40 that the menu shows.
  Json items = Json::array({{{"id", ""}, {"name", "Общий профиль"}}, Json::array({"s1", std::string(50, 'x')})});
  // Adds s2 to s14, which makes 15 items in all, three more than the menu takes.
  for (int i = 2; i < 15; ++i) items.push_back({{"id", "s" + std::to_string(i)}, {"name", "№" + std::to_string(i)}});
  for (int round = 0; round < 2; ++round) {  // the same list twice leaves one copy
    ASSERT_TRUE(t.call("main", "set_scenario_menu", {{"items", items}, {"active", "s1"}}).has_value());
  }
  auto entries = section();
  ASSERT_EQ(entries.size(), 12u);
  EXPECT_EQ(entries[0], (std::pair<std::string, bool>{"Общий профиль", false}));
  // The long name is cut to 40 letters, and the check mark follows the active id "s1", not the
  // position.
  EXPECT_EQ(entries[1], (std::pair<std::string, bool>{std::string(40, 'x'), true}));
  // Entries 0 and 1 come from the first two items and entry i from "s" + i, so the twelfth is №11
  // and №12 to №14 are dropped.
  EXPECT_EQ(entries[11].first, "№11");
  ASSERT_TRUE(t.call("main", "set_scenario_menu", {{"items", Json::array()}, {"active", ""}}).has_value());
  // An empty list from the page clears the section. The built-in entries do not come back.
  EXPECT_TRUE(section().empty());
}

}  // namespace
}  // namespace app
