/*
 * Checks the tray by building it in a test application, changing the application's state or
 * sending a menu event, and reading back the menu, title and tooltip that the harness holds.
 * Status texts are not live: a change in the inline state, the notice or the hotkey conflict shows
 * only after a refresh whose posted work the event loop has run, so tests drain the loop before
 * they look. Clicks go through the harness where the entry is shown and enabled, and straight to
 * on_tray_menu_event where it is not. Timers run on the harness's time, so flashes are stepped
 * through without waiting.
 */
#include "assistant/tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/test_app.h"
#include "assistant/account.h"
#include "inline/control.h"
#include "inline/notice.h"

namespace assistant {
namespace {

using namespace std::chrono_literals;
using app::testing::TestApp;
using inline_::InlineNotice;
using shell::Json;

// One shown menu line: id, text and whether it can be clicked.
struct Line {
  std::string id;
  std::string text;
  bool enabled = true;
  // Equality covers the enabled flag too, so a line with the right id and text but the wrong
  // clickability fails a comparison.
  bool operator==(const Line&) const = default;
};

// Lets gtest print readable lines when a comparison fails. It has to stay in the same namespace as
// Line, where argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << "{" << l.id << ", \"" << l.text << "\", " << (l.enabled ? "enabled" : "disabled") << "}";
}

// A test application whose tray is built the way the set-up hook builds it.
struct TrayApp {
  TestApp t;
  // EXPECT is used because gtest's ASSERT macros return from the function and cannot stand in a
  // constructor. The test goes on after a failure, so the result is tested again before it is
  // dereferenced.
  TrayApp() {
    auto items = build_tray(t.app());
    EXPECT_TRUE(items.has_value());
    if (items) t.state().scenario_items.set(*items);
  }
  // Gives a copy taken at the time of the call, so a later refresh does not change it and each
  // check has to ask again. The tray must exist, because the lookup result is dereferenced
  // untested.
  shell::TraySpec tray() { return *t.harness().tray_spec(kTrayId); }
  // The lines above the first separator: the status line and the status items under it.
  std::vector<Line> status_lines() {
    std::vector<Line> lines;
    // The temporary spec lives through the loop because menu is a data member of it. Going through
    // a function that returns a reference into the spec would leave the loop with a dangling one.
    for (const auto& item : tray().menu) {
      if (item.kind == shell::MenuItemKind::Separator) break;
      lines.push_back({item.id, item.text, item.enabled});
    }
    return lines;
  }
  std::vector<std::pair<std::string, bool>> scenarios() {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& item : tray().menu) {
      // The prefix test also takes the entry whose own id is empty, which appears as plain
      // "scenario:".
      if (item.id.starts_with("scenario:")) out.emplace_back(item.id, item.checked);
    }
    return out;
  }
  // The refresh only takes effect once the loop has run, so both steps belong together. Without
  // the drain, the caller would still read the previous texts.
  void refresh() {
    refresh_tray_inline_status(t.app());
    t.harness().run_until_idle();
  }
};

// Looks at the menu twice: first exactly as build_tray left it, with the loop not yet run, then
// after the posted refresh. Draining the loop earlier would make the empty status line below
// unobservable.
TEST(TrayTest, MenuAsBuiltTopToBottom) {
  TrayApp a;
  auto menu = a.tray().menu;
  std::vector<std::string> shown;
  // Reduces each entry to one string: "-" for a separator, the text where the id is empty,
  // otherwise the id. That is why the help submenu appears below by its Russian text.
  for (const auto& item : menu)
    shown.push_back(item.kind == shell::MenuItemKind::Separator ? "-" : item.id.empty() ? item.text : item.id);
  EXPECT_EQ(shown, (std::vector<std::string>{"inline-status",
                                             "-",
                                             "power",
                                             "-",
                                             "tone_title",
                                             "scenario:",
                                             "scenario:preset:colleagues",
                                             "scenario:preset:personal",
                                             "scenario:preset:projects",
                                             "scenario:preset:clients",
                                             "-",
                                             "inline-enabled",
                                             "inline-debug",
                                             "setup",
                                             "history",
                                             "selection_hints",
                                             "Как пользоваться",
                                             "support",
                                             "-",
                                             "version",
                                             "update-check",
                                             "update",
                                             "quit"}));
  // Before the first refresh has run the status line is empty.
  EXPECT_EQ(a.status_lines(), (std::vector<Line>{{"inline-status", "", false}}));
  EXPECT_EQ(a.tray().tooltip, "Vuvodidizo");
  EXPECT_EQ(a.tray().title, "");
  EXPECT_EQ(a.t.harness().menu_item("tone_title")->text, "Сценарий переписки · Ctrl+Alt+S");
  EXPECT_FALSE(a.t.harness().menu_item("tone_title")->enabled);
  EXPECT_EQ(a.t.harness().menu_item("version")->text, "Версия 0.3.65");
  EXPECT_EQ(a.t.harness().menu_item("update")->text, "Обновление не ожидает перезапуска");
  EXPECT_FALSE(a.t.harness().menu_item("update")->enabled);
  EXPECT_EQ(a.t.harness().menu_item("quit")->text, "Завершить Vuvodidizo");
  // The submenu has no id, so it is found by its text.
  auto how_to = std::find_if(menu.begin(), menu.end(), [](const auto& i) { return i.text == "Как пользоваться"; });
  // Has to be an ASSERT: the next lines index up to children[3], which exists only if there are
  // four.
  ASSERT_EQ(how_to->children.size(), 4u);
  EXPECT_EQ(how_to->children[1].text, "Выберите вариант - он вставится в поле");
  EXPECT_EQ(how_to->children[2].kind, shell::MenuItemKind::Separator);
  EXPECT_EQ(how_to->children[3].text, "Отправляете сообщение всегда вы");

  a.t.harness().run_until_idle();  // the refresh build_tray posted
  EXPECT_EQ(a.status_lines(), (std::vector<Line>{{"inline-status", "Автоподсказки запускаются…", false}}));
  EXPECT_EQ(a.t.harness().menu_item("power")->text, "Выключить Vuvodidizo · Ctrl+Alt+T");
  EXPECT_EQ(a.t.harness().menu_item("help-variants")->text,
            "Окно вариантов: выделите сообщение и нажмите Ctrl+Alt+Space");
}

// Each case sets the three switches, the notice and the conflict, refreshes, and compares the
// complete block above the first separator. An extra line therefore fails as surely as a missing
// one.
TEST(TrayTest, StatusLinesFollowTheNoticeTheSwitchesAndTheConflict) {
  // The last two flags are excluded and retry, in that order. Retry being true is what makes the
  // action line "Повторить" in the cases that keep this notice unchanged.
  const InlineNotice telegram{"permission", "Нет доступа", "Разрешите доступ", "Telegram", "telegram", false, true};
  struct Case {
    const char* name;
    bool enabled = true, started = false, available = false;
    std::optional<InlineNotice> notice;
    std::optional<HotkeyCheck> conflict;
    std::vector<Line> expected;
  };
  // Applies the change to a copy, so each case starts from the same Telegram notice and names only
  // the fields in which it differs.
  auto with = [&](auto change) {
    InlineNotice n = telegram;
    change(n);
    return std::optional<InlineNotice>(n);
  };
  const HotkeyCheck taken{"ctrl_alt_j", "Ctrl+Alt+J", false, "другим приложением", std::nullopt};
  // Same hotkey as above, but the third field is true. That field, not the mere presence of a
  // check, decides whether the conflict line appears.
  const HotkeyCheck free{"ctrl_alt_j", "Ctrl+Alt+J", true, std::nullopt, std::nullopt};
  // Without a notice the switches choose the text: disabled gives "выключены", enabled but not
  // started gives "запускаются…", and started but unavailable gives the hint to select a message.
  // With a notice its own texts are shown, even when suggestions are off.
  const Case cases[] = {
      {"off", false, false, false, {}, {}, {{"inline-status", "Автоподсказки выключены", false}}},
      {"started, unavailable",
       true,
       true,
       false,
       {},
       {},
       {{"inline-status", "Выделите сообщение и нажмите Ctrl+Alt+Space", false}}},
      {"retry with detail",
       true,
       true,
       true,
       telegram,
       {},
       {{"inline-status", "Нет доступа", false},
        {"inline-status-detail", "Разрешите доступ", false},
        {"inline-status-action", "Повторить", true},
        {"inline-exclude", "Не подсказывать в «Telegram» · Ctrl+Alt+X", true}}},
      {"permission",
       true,
       true,
       true,
       with([](auto& n) {
         // With retry gone, the kind "permission" decides the action and the line opens the
         // permission settings. An empty detail drops its line, and excluded turns the last line
         // into the offer to suggest again.
         n.retry = false;
         n.detail = "";
         n.excluded = true;
       }),
       {},
       {{"inline-status", "Нет доступа", false},
        {"inline-status-action", "Открыть настройки разрешений…", true},
        {"inline-exclude", "Снова подсказывать в «Telegram» · Ctrl+Alt+X", true}}},
      {"other kind, empty bundle",
       true,
       true,
       true,
       with([](auto& n) {
         // A kind other than "permission" without retry has no action line. The application name
         // is still "Telegram" here, so it is the empty bundle that removes the exclusion line.
         n.retry = false;
         n.kind = "error";
         n.bundle = "";
         n.detail = "";
       }),
       {},
       {{"inline-status", "Нет доступа", false}}},
      {"off hides the exclusion",
       false,
       true,
       true,
       with([](auto& n) {
         // No retry and an empty kind leave no action line. The bundle and the name are still
         // filled in, so the missing exclusion line comes from enabled being false.
         n.retry = false;
         n.kind = "";
       }),
       {},
       {{"inline-status", "Нет доступа", false}, {"inline-status-detail", "Разрешите доступ", false}}},
      {"conflict last",
       true,
       true,
       true,
       with([](auto& n) { n.app = ""; }),
       taken,
       {{"inline-status", "Нет доступа", false},
        {"inline-status-detail", "Разрешите доступ", false},
        {"inline-status-action", "Повторить", true},
        {"hotkey-conflict", "Сочетание Ctrl+Alt+J занято - выбрать другое…", true}}},
      {"only the conflict",
       true,
       false,
       false,
       {},
       taken,
       {{"inline-status", "Автоподсказки запускаются…", false},
        {"hotkey-conflict", "Сочетание Ctrl+Alt+J занято - выбрать другое…", true}}},
      {"a free check is no conflict",
       true,
       false,
       false,
       {},
       free,
       {{"inline-status", "Автоподсказки запускаются…", false}}},
  };
  TrayApp a;  // one tray through all cases: each refresh must undo what the last one showed
  for (const auto& c : cases) {
    auto& s = a.t.inline_state();
    s.enabled = c.enabled;
    s.started = c.started;
    s.available = c.available;
    s.notice.set(c.notice);
    a.t.state().hotkey_conflict.set(c.conflict);
    a.refresh();
    // The case name goes into the failure message because the cases share this one check.
    EXPECT_EQ(a.status_lines(), c.expected) << c.name;
    EXPECT_EQ(a.t.harness().menu_item("power")->text,
              c.enabled ? "Выключить Vuvodidizo · Ctrl+Alt+T" : "Включить Vuvodidizo · Ctrl+Alt+T")
        << c.name;
  }
  // A new summon hotkey shows in the help line at the next refresh.
  a.t.state().hotkey_id.set("ctrl_alt_j");
  a.refresh();
  EXPECT_EQ(a.t.harness().menu_item("help-variants")->text, "Окно вариантов: выделите сообщение и нажмите Ctrl+Alt+J");
}

TEST(TrayTest, ExclusionChangesAndTheRuntimeStatusRefreshTheMenu) {
  TrayApp a;
  // Runs the refresh that build_tray posted, so the change seen below can only come from
  // publish_inline_runtime.
  a.t.harness().run_until_idle();
  a.t.inline_state().notice.set(InlineNotice{"", "Подсказываю", "", "Telegram", "telegram", false, false});
  inline_::publish_inline_runtime(a.t.app());
  a.t.harness().run_until_idle();
  EXPECT_EQ(a.t.harness().menu_item("inline-exclude")->text, "Не подсказывать в «Telegram» · Ctrl+Alt+X");

  // The runtime's notice publication alone refreshes the status lines.
  a.t.inline_state().started = true;
  a.t.inline_state().available = true;
  std::string last;
  ASSERT_TRUE(inline_::publish_notice(a.t.app(), last,
                                      InlineNotice{"idle", "Ожидаю пустое поле", "", "Notes", "Notes", false, false}));
  // Drains the loop without calling refresh(). If publish_notice stopped asking for a refresh
  // itself, the old text would still stand here.
  a.t.harness().run_until_idle();
  EXPECT_EQ(a.status_lines().front().text, "Ожидаю пустое поле");
}

// Walks through the menu in one application, so the order matters: later steps rely on the
// switches, notice and settings that earlier ones left. "quit" comes last because it ends the
// program.
TEST(TrayEventsTest, EachItemReachesItsAction) {
  TrayApp a;
  auto& h = a.t.harness();
  h.run_until_idle();
  // Catches the control messages meant for the inline runtime, so the test can read what a click
  // sent.
  inline_::testing::ScopedRuntimeChannel channel;
  // Reading removes the messages, so each call returns only the operations sent since the previous
  // one, and an empty result means that nothing new was sent.
  auto ops = [&] {
    std::vector<std::string> out;
    while (auto m = channel.next_control()) out.push_back((*m)["op"].get<std::string>());
    return out;
  };

  // "power" switches off and says so; "inline-enabled" switches back without a flash.
  ASSERT_TRUE(h.click_menu("power"));
  EXPECT_FALSE(a.t.inline_state().enabled.load());
  EXPECT_FALSE(h.menu_item("inline-enabled")->checked);
  EXPECT_EQ(a.tray().title, "Vuvodidizo выключено");
  EXPECT_EQ(h.menu_item("power")->text, "Включить Vuvodidizo · Ctrl+Alt+T");
  // Two seconds is how long a flash lasts, so the title from "power" is gone before the next
  // click. Otherwise the empty title checked below would prove nothing about "inline-enabled".
  h.advance_timers(2s);
  ASSERT_TRUE(h.click_menu("inline-enabled"));
  EXPECT_TRUE(a.t.inline_state().enabled.load());
  EXPECT_TRUE(h.menu_item("inline-enabled")->checked);
  EXPECT_EQ(a.tray().title, "");  // the flash is over and this switch flashes nothing
  EXPECT_EQ(h.menu_item("power")->text, "Выключить Vuvodidizo · Ctrl+Alt+T");
  EXPECT_EQ(a.t.read("inline_enabled"), "1");

  ASSERT_TRUE(h.click_menu("inline-debug"));
  // One "enabled" for switching off and one for switching back on, then "debug". The operation has
  // the same name in both directions.
  EXPECT_EQ(ops(), (std::vector<std::string>{"enabled", "enabled", "debug"}));

  // The status action does what the last applied texts say, and nothing for none.
  EXPECT_FALSE(h.click_menu("inline-status"));  // disabled: not clickable
  // Sent directly because no action line is shown while there is no notice, so there is nothing to
  // click.
  on_tray_menu_event(a.t.app(), "inline-status-action");
  EXPECT_TRUE(ops().empty());
  a.t.inline_state().notice.set(InlineNotice{"error", "Сбой", "", "", "", false, true});
  // Needed before the click: the action follows the texts last applied to the menu, not the notice
  // just stored.
  a.refresh();
  ASSERT_TRUE(h.click_menu("inline-status-action"));
  EXPECT_EQ(ops(), (std::vector<std::string>{"retry"}));
  a.t.inline_state().notice.set(InlineNotice{"permission", "Нет доступа", "", "", "", false, false});
  a.refresh();
  // Forgets the events recorded so far, so the payloads compared next belong to this click alone.
  h.clear_events();
  ASSERT_TRUE(h.click_menu("inline-status-action"));
  EXPECT_TRUE(a.t.visible("setup"));
  EXPECT_EQ(h.payloads("setup", "setup-page"), std::vector<Json>{"access"});

  // Until the "onboarded" setting is written, "history" leads to the onboarding page just as
  // "setup" does. The same click is repeated below with the setting in place.
  for (const auto& [id, page] : {std::pair{"setup", "onboarding"}, std::pair{"history", "onboarding"}}) {
    h.clear_events();
    ASSERT_TRUE(h.click_menu(id));
    EXPECT_EQ(h.payloads("setup", "setup-page"), std::vector<Json>{page}) << id;
  }
  a.t.write("onboarded", "1");
  h.clear_events();
  ASSERT_TRUE(h.click_menu("history"));
  EXPECT_EQ(h.payloads("setup", "setup-page"), std::vector<Json>{"history"});

  a.t.state().hotkey_conflict.set(HotkeyCheck{"ctrl_alt_j", "Ctrl+Alt+J", false, "другим приложением", std::nullopt});
  a.refresh();
  h.clear_events();
  ASSERT_TRUE(h.click_menu("hotkey-conflict"));
  // One click sends the setup window three events: the page to open, the conflict itself, and the
  // part of the page to focus.
  EXPECT_EQ(h.payloads("setup", "setup-page"), std::vector<Json>{"profile"});
  EXPECT_EQ(h.payloads("setup", "hotkey-conflict").size(), 1u);
  EXPECT_EQ(h.payloads("setup", "setup-focus"), std::vector<Json>{"hotkeys"});

  ASSERT_TRUE(h.click_menu("support"));
  const auto opened = a.t.desktop().shell_opened();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].starts_with("https://"));

  ASSERT_TRUE(h.click_menu("update-check"));
  EXPECT_TRUE(a.t.visible("updates"));
  ASSERT_TRUE(h.click_menu("tone_title") == false);  // disabled
  on_tray_menu_event(a.t.app(), "version");          // no action, no failure
  // Checked just before "quit", so the exit code below cannot be the result of an earlier entry.
  EXPECT_FALSE(h.exited());
  ASSERT_TRUE(h.click_menu("quit"));
  EXPECT_EQ(h.exit_code(), 0);
}

TEST(TrayEventsTest, ExcludeFlashesOnlyWhenThereIsAnApplication) {
  TrayApp a;
  auto& h = a.t.harness();
  // Called directly, since the menu has no such line without a notice. The empty title and the
  // zero timers together show that no flash was started.
  on_tray_menu_event(a.t.app(), "inline-exclude");  // no notice: nothing to toggle
  EXPECT_EQ(a.tray().title, "");
  EXPECT_EQ(h.pending_timers(), 0u);
  a.t.inline_state().notice.set(InlineNotice{"", "Подсказываю", "", "Telegram", "telegram", false, false});
  // No refresh comes between storing the notice and this event, so the toggle works from the
  // current notice and not from what the menu shows.
  on_tray_menu_event(a.t.app(), "inline-exclude");
  EXPECT_EQ(a.tray().title, "Не подсказываю в «Telegram»");
  auto listed = a.t.call("setup", "inline_excluded_apps");
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(std::ranges::any_of(*listed, [](const Json& e) { return e["bundle"] == "telegram"; }));
  // The same event again undoes the exclusion, which shows in the opposite text. It also replaces
  // the first flash while that is still on.
  on_tray_menu_event(a.t.app(), "inline-exclude");
  EXPECT_EQ(a.tray().title, "Снова подсказываю в «Telegram»");
}

TEST(TrayEventsTest, SelectionHintSwitchKeepsItsMarkWhenTheSettingCannotBeWritten) {
  TrayApp a;
  auto& h = a.t.harness();
  ASSERT_TRUE(h.click_menu("selection_hints"));
  EXPECT_TRUE(a.t.state().selection_hints_enabled.load());
  EXPECT_TRUE(h.menu_item("selection_hints")->checked);
  // The setting is a file of this name, written by the first click. It has to go first, because a
  // directory cannot be created where a regular file stands.
  std::filesystem::remove(a.t.dir() / "selection_hints");
  std::filesystem::create_directories(a.t.dir() / "selection_hints");  // the setting cannot be written
  ASSERT_TRUE(h.click_menu("selection_hints"));
  // A successful second click would have turned the hints off. Both the flag and the check mark
  // must stay on, so that the menu agrees with the setting that could not be changed.
  EXPECT_TRUE(a.t.state().selection_hints_enabled.load());
  EXPECT_TRUE(h.menu_item("selection_hints")->checked);
}

TEST(TrayEventsTest, ScenarioClickTellsTheMainPageAndMovesTheMark) {
  TrayApp a;
  auto& h = a.t.harness();
  // Each entry is a pair of id and title. "u1" is listed twice on purpose, to show what happens to
  // the mark when ids repeat.
  Json items = Json::array({Json::array({"", "Общий профиль"}), Json::array({"u1", "Коллеги"}),
                            Json::array({"u1", "Коллеги (копия)"}), Json::array({"preset:clients", "С клиентами"})});
  ASSERT_TRUE(a.t.call("main", "set_scenario_menu", {{"items", items}, {"active", "nobody"}}).has_value());
  for (const auto& [id, checked] : a.scenarios()) EXPECT_FALSE(checked) << id;  // no entry matches "active"

  ASSERT_TRUE(h.click_menu("scenario:u1"));
  EXPECT_EQ(h.payloads("main", "select-scenario"), std::vector<Json>{"u1"});
  // The mark is matched by id, so both "u1" entries carry it. The page was told the bare id,
  // without the "scenario:" prefix.
  EXPECT_EQ(a.scenarios(), (std::vector<std::pair<std::string, bool>>{{"scenario:", false},
                                                                      {"scenario:u1", true},
                                                                      {"scenario:u1", true},
                                                                      {"scenario:preset:clients", false}}));
  ASSERT_TRUE(h.click_menu("scenario:"));
  // Events were not cleared after the first click, so the list now holds "u1" and then the empty
  // id, and only the last one is compared.
  EXPECT_EQ(h.payloads("main", "select-scenario").back(), "");
  EXPECT_EQ(a.scenarios(), (std::vector<std::pair<std::string, bool>>{{"scenario:", true},
                                                                      {"scenario:u1", false},
                                                                      {"scenario:u1", false},
                                                                      {"scenario:preset:clients", false}}));
  // The section stands right under its title.
  auto menu = a.tray().menu;
  auto title = std::find_if(menu.begin(), menu.end(), [](const auto& i) { return i.id == "tone_title"; });
  EXPECT_EQ((title + 1)->id, "scenario:");
  // The four entries sent above stand at title + 1 to title + 4, so the separator at title + 5
  // shows that none of the five built-in entries remained.
  EXPECT_EQ((title + 5)->kind, shell::MenuItemKind::Separator);
}

TEST(ScenarioMenuTest, AListSentBeforeTheTrayIsForgotten) {
  // Uses a plain TestApp because the list has to arrive before build_tray runs, and TrayApp would
  // already have built the tray.
  TestApp t;
  ASSERT_TRUE(
      t.call("main", "set_scenario_menu", {{"items", Json::array({Json::array({"u1", "Мой"})})}, {"active", "u1"}})
          .has_value());
  auto items = build_tray(t.app());
  ASSERT_TRUE(items.has_value());
  // The general entry and the four presets. The list sent earlier was accepted, but it neither
  // replaces nor extends them.
  EXPECT_EQ(items->size(), 5u);
  EXPECT_FALSE(t.harness().menu_item("scenario:u1").has_value());
  EXPECT_EQ(t.harness().menu_item("scenario:preset:colleagues")->text, "С коллегами");
}

TEST(ScenarioMenuTest, SentFromPageThreadsWhileTheTrayRefreshesWithoutDeadlock) {
  TrayApp a;
  auto& h = a.t.harness();
  std::atomic<int> done{0};
  std::vector<std::thread> pages;
  for (int p = 0; p < 3; ++p) {
    // The page number is captured by copy because the loop changes it while threads are running.
    // The rest is captured by reference, which holds because the threads are joined before those
    // objects go away.
    pages.emplace_back([&, p] {
      for (int round = 0; round < 30; ++round) {
        std::vector<ScenarioMenuItem> items = {{"", "Общий профиль"}, {"u" + std::to_string(p), "Сценарий"}};
        EXPECT_TRUE(set_scenario_menu(a.t.app(), items, "").has_value());
        refresh_tray_inline_status(a.t.app());
      }
      ++done;
    });
  }
  // The test thread is the event loop: it keeps refreshing and running what the pages hand it.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  // The loop has to keep turning until the pages have finished. Joining them first would leave
  // nobody to run the work they post to this thread.
  while (done.load() < 3 && std::chrono::steady_clock::now() < give_up) {
    // Flipping the switch gives the refreshes different texts to apply, so they keep changing the
    // menu while the pages replace its scenario section.
    a.t.inline_state().enabled = !a.t.inline_state().enabled.load();
    refresh_tray_inline_status(a.t.app());
    h.run_until_idle();
  }
  for (auto& page : pages) page.join();
  h.run_until_idle();
  EXPECT_EQ(done.load(), 3);
  // Which page wrote last is left to chance, but each list has two entries. A count other than two
  // would mean that lists were mixed or old entries left behind.
  EXPECT_EQ(a.scenarios().size(), 2u);
  EXPECT_EQ(a.t.state().scenario_items.get().size(), 2u);
}

// What the icon shows: the text beside it and its tooltip.
using Shown = std::pair<std::string, std::string>;

TEST(TrayTitleTest, FlashShowsThirtyCharactersAndTheLatestFlashLeavesTheIconAsItWas) {
  TestApp t;
  auto& h = t.harness();
  flash_tray_title(t.app(), "до трея");  // no icon yet: nothing, no timer
  EXPECT_EQ(h.pending_timers(), 0u);
  ASSERT_TRUE(build_tray(t.app()).has_value());
  // Reads the tray afresh on each call, so the checks below see the state at that moment.
  auto shown = [&] { return Shown{h.tray_spec(kTrayId)->title, h.tray_spec(kTrayId)->tooltip}; };
  EXPECT_EQ(shown(), (Shown{"", "Vuvodidizo"}));

  ASSERT_TRUE(t.call("main", "flash_tray_title", {{"text", std::string(45, 'a')}}).has_value());
  // 45 characters were sent and 30 are shown, both beside the icon and in the tooltip.
  EXPECT_EQ(shown(), (Shown{std::string(30, 'a'), std::string(30, 'a')}));
  // The first flash starts at 0 s and the second at 1 s. At 2.5 s the first would have ended, yet
  // the second still shows; at 3 s it ends too. The tooltip then returns to the one from before
  // the first flash, not to the row of "a" that the second one replaced.
  h.advance_timers(1s);
  flash_tray_title(t.app(), "Вставлено · Tab");
  EXPECT_EQ(h.pending_timers(), 1u);  // the first flash's timer was restarted, not doubled
  h.advance_timers(1500ms);           // past the first flash's 2 s
  EXPECT_EQ(shown(), (Shown{"Вставлено · Tab", "Вставлено · Tab"}));
  h.advance_timers(500ms);
  EXPECT_EQ(shown(), (Shown{"", "Vuvodidizo"}));  // nothing stays beside the icon
  EXPECT_EQ(h.pending_timers(), 0u);
}

// Covers both ways the notice can meet a flash: already there, so it must be put back afterwards,
// or set while the flash shows, so that restoring the older tooltip must not overwrite it.
TEST(TrayTitleTest, AnUpdateNoticeInTheTooltipOutlivesAFlash) {
  const std::string notice = "Vuvodidizo: готово обновление до 2.0.0";
  struct Case {
    std::string before;                 // the tooltip when the flash starts
    std::optional<std::string> during;  // set while the flash is shown
  };
  for (const auto& c : {Case{notice, std::nullopt}, Case{"Vuvodidizo", notice}}) {
    // A new application for each case, so no tooltip or timer carries over from the one before.
    TestApp t;
    auto& h = t.harness();
    ASSERT_TRUE(build_tray(t.app()).has_value());
    auto tray = t.app().backend().tray(kTrayId);
    ASSERT_TRUE(tray->set_tooltip(c.before));
    flash_tray_title(t.app(), "Vuvodidizo выключено");
    if (c.during) {
      ASSERT_TRUE(tray->set_tooltip(*c.during));
    }
    h.advance_timers(kTrayTitleShown);
    EXPECT_EQ(h.tray_spec(kTrayId)->tooltip, notice) << c.before;
    EXPECT_EQ(h.tray_spec(kTrayId)->title, "");
  }
}

// Once the windows are closed the icon is the program's only sign of life: when the shell says
// nothing shows it, the error stream says so, once.
TEST(TrayShownTest, AnIconNoNotificationAreaShowsIsSaidOnce) {
  const std::string head = "Не удалось показать значок в области уведомлений: ";
  // Pairs each shell event kind with the line expected for it. The beginning is shared and only
  // the reason differs.
  const std::pair<std::string_view, std::string> cases[] = {
      {shell::tray_kind::kNoSessionBus, head + "нет сеансовой шины D-Bus"},
      {shell::tray_kind::kNoHost, head + "на рабочем столе нет области уведомлений"},
  };
  for (const auto& [kind, line] : cases) {
    TestApp t;
    ASSERT_TRUE(build_tray(t.app()).has_value());
    // Neither an event for another icon nor an ordinary click on this one may write anything, or
    // use up the single report checked below.
    t.harness().tray_event("other", std::string(kind));  // not the program's icon
    t.harness().tray_event(kTrayId, "click");
    EXPECT_TRUE(t.lines().empty());
    t.harness().tray_event(kTrayId, std::string(kind));
    // In the first case this second event has a different kind, and still adds no line: the limit
    // is one report per program, not one per reason.
    t.harness().tray_event(kTrayId, std::string(shell::tray_kind::kNoHost));
    EXPECT_EQ(t.lines(), std::vector<std::string>{line});
  }
}

}  // namespace
}  // namespace assistant
