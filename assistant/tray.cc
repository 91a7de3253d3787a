/*
 * Builds the notification-area menu and keeps it matching the program's state. build_tray creates
 * the icon, stores item handles in AppState and installs on_tray_menu_event, which routes a
 * clicked id to its action. State changes arrive as app events and are posted to the event loop,
 * where refresh_now has inline_status_texts turn them into strings and apply_tray_status edits the
 * menu to match. Some status lines come and go, so the scenario section is located by its title's
 * id and not by a fixed position. Flashed confirmations take a separate path, tied together by a
 * generation counter and AppState's flash record.
 */
#include "assistant/tray.h"

#include <fmt/format.h>

#include <future>
#include <ranges>

#include "assistant/account.h"
#include "assistant/hotkeys.h"
#include "assistant/selection_hint.h"
#include "core/app_state.h"
#include "core/settings.h"
#include "inline/commands.h"
#include "inline/control.h"
#include "platform/sys/log.h"
#include "platform/text/unicode.h"
#include "setup/setup_window.h"
#include "update/commands.h"
#include "win/uia_session.h"

namespace assistant {
namespace {

using shell::MenuItemKind;
using shell::MenuItemSpec;

// The support chat in the messenger: the build setting VUVO_SUPPORT_URL.
#ifndef VUVO_SUPPORT_URL
#error "VUVO_SUPPORT_URL is set by the build"
#endif

// These ids link the code that creates the items, the code that edits them and the click handler,
// so they must stay unique within the menu. The detail, action, exclude and conflict items are
// absent from the menu build_tray makes; apply_tray_status inserts them when they have text.
constexpr const char* kStatusId = "inline-status";
constexpr const char* kDetailId = "inline-status-detail";
constexpr const char* kActionId = "inline-status-action";
constexpr const char* kExcludeId = "inline-exclude";
constexpr const char* kConflictId = "hotkey-conflict";
constexpr const char* kHelpId = "help-variants";
constexpr const char* kPowerId = "power";
// Anchor of the scenario section: set_scenario_menu looks for this id and inserts its entries
// directly after it.
constexpr const char* kToneTitleId = "tone_title";
constexpr std::string_view kScenarioPrefix = "scenario:";

MenuItemSpec item(std::string id, std::string text, bool enabled = true) {
  MenuItemSpec spec;
  spec.id = std::move(id);
  spec.text = std::move(text);
  spec.enabled = enabled;
  return spec;
}

MenuItemSpec check_item(std::string id, std::string text, bool checked) {
  MenuItemSpec spec = item(std::move(id), std::move(text));
  spec.kind = MenuItemKind::Check;
  spec.checked = checked;
  return spec;
}

MenuItemSpec separator() {
  MenuItemSpec spec;
  spec.kind = MenuItemKind::Separator;
  return spec;
}

// apply_tray_status asks for a text only when the action is not `none`, so the empty string at the
// end never becomes a menu line.
std::string action_text(TrayStatusAction action) {
  switch (action) {
    case TrayStatusAction::retry:
      return "Повторить";
    case TrayStatusAction::permission:
      return "Открыть настройки разрешений…";
    case TrayStatusAction::none:
      break;
  }
  return "";
}

// Runs `fn` on the event-loop thread and waits for its result; directly when already there.
template <typename Fn>
auto on_loop(shell::App& app, Fn fn) -> decltype(fn()) {
  using R = decltype(fn());
  // Waiting for a posted task here would block the very thread that has to run it.
  if (app.backend().on_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  app.run_on_main([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); });
  try {
    return future.get();
  } catch (const std::future_error&) {  // the loop ended and dropped the task
    return R(std::unexpect, "the event loop has ended");
  }
}

// Everything shown is gathered before `tray_menu` is locked, so no other state is locked for the
// texts while the handles are held. Must run on the event loop, because it edits the menu
// directly.
void refresh_now(shell::App& app) {
  auto& state = app.state<app::AppState>();
  std::string label = hotkey_label(state.hotkey_id.get());
  auto conflict = state.hotkey_conflict.get();
  auto notice = inline_::inline_user_status(app);
  auto& inline_state = app.state<inline_::State>();
  TrayStatusTexts texts = inline_status_texts(notice, inline_state.status(), label, conflict);
  state.tray_menu.with([&](std::optional<TrayMenuHandles>& handles) {
    // The handles are absent until build_tray has stored them; a refresh before that has nothing
    // to edit.
    if (!handles) return;
    auto tray = app.backend().tray(handles->menu);
    if (!tray) return;
    (void)tray->set_item_text(handles->power_item.item_id, power_item_text(inline_state.enabled.load()));
    apply_tray_status(*tray, *handles, texts);
  });
}

void switch_selection_hints(shell::App& app) {
  auto& state = app.state<app::AppState>();
  // The old value serves twice: negated as the requested setting, and as the mark to restore if
  // the change is not accepted.
  bool old = state.selection_hints_enabled.load();
  if (set_selection_hints(app, !old)) return;
  // The click already moved the mark; put it back.
  state.selection_hints_item.with([&](std::optional<shell::MenuItemHandle>& handle) {
    if (!handle) return;
    if (auto tray = app.backend().tray(handle->tray_id)) (void)tray->set_item_checked(handle->item_id, old);
  });
}

void choose_scenario(shell::App& app, const std::string& item_id) {
  // The page gets the bare entry id: "scenario:preset:clients" is sent as "preset:clients".
  app.emit_to("main", "select-scenario", item_id.substr(kScenarioPrefix.size()));
  app.state<app::AppState>().scenario_items.with([&](std::vector<shell::MenuItemHandle>& items) {
    // Every entry's mark is set, so entries sharing the clicked id are all marked.
    for (const auto& handle : items) {
      if (auto tray = app.backend().tray(handle.tray_id)) (void)tray->set_item_checked(handle.item_id, handle.item_id == item_id);
    }
  });
}

// The shell's word that no notification area shows the icon: said once on the error stream,
// since the icon is the program's only sign of life once its windows are closed.
shell::TrayHandler tray_shown_reporter() {
  // The flag sits behind a shared pointer because an atomic cannot be copied, and copies of the
  // handler must share one flag to keep the message single.
  return [said = std::make_shared<std::atomic<bool>>(false)](shell::App&, const std::string& tray_id,
                                                             const std::string& kind) {
    if (tray_id != kTrayId) return;
    std::string_view reason;
    if (kind == shell::tray_kind::kNoSessionBus) {
      reason = "нет сеансовой шины D-Bus";
    } else if (kind == shell::tray_kind::kNoHost) {
      reason = "на рабочем столе нет области уведомлений";
    } else {
      return;
    }
    // Tested after the filters above, so events of other icons or kinds do not use up the one
    // message. Both reasons share the flag: once either is reported, the other stays silent.
    if (said->exchange(true)) return;
    sys::err_line(fmt::format("Не удалось показать значок в области уведомлений: {}", reason));
  };
}

}  // namespace

// The list is built on first use and lives until the program ends, so callers may keep the
// reference.
const std::vector<std::pair<std::string, std::string>>& scenario_presets() {
  static const std::vector<std::pair<std::string, std::string>> presets = {{"", "Общий профиль"},
                                                                          {"preset:colleagues", "С коллегами"},
                                                                          {"preset:personal", "С друзьями"},
                                                                          {"preset:projects", "С заказчиком"},
                                                                          {"preset:clients", "С клиентами"}};
  return presets;
}

// Only the visible name is cut; the id stays whole, since choose_scenario recovers the entry id
// from it. Cutting by scalars keeps multi-byte letters intact: 40 Cyrillic letters take 80 bytes
// in UTF-8.
MenuItemSpec build_scenario_menu_item(const ScenarioMenuItem& entry) {
  return check_item(fmt::format("scenario:{}", entry.id), text::take_scalars(entry.name, kScenarioNameChars), false);
}

std::string power_item_text(bool on) {
  return fmt::format("{} Vuvodidizo · {}", on ? "Выключить" : "Включить", "Ctrl+Alt+T");
}

// Depends on its arguments alone and touches no menu, so equal inputs give equal texts and
// apply_tray_status can detect an unchanged state by comparison. Optional lines left unset mean
// that the item should not be in the menu.
TrayStatusTexts inline_status_texts(const std::optional<inline_::InlineNotice>& notice,
                                    const inline_::InlineRuntimeStatus& status, const std::string& hotkey_label,
                                    const std::optional<HotkeyCheck>& conflict) {
  TrayStatusTexts texts;
  texts.help_line = fmt::format("Окно вариантов: выделите сообщение и нажмите {}", hotkey_label);
  if (!notice) {
    // Tested before `enabled`: with started true and available false the user is pointed to the
    // hotkey even when suggestions are switched on, instead of reading that they are still
    // starting.
    if (status.started && !status.available) {
      texts.status_line = fmt::format("Выделите сообщение и нажмите {}", hotkey_label);
    } else if (status.enabled) {
      texts.status_line = "Автоподсказки запускаются…";
    } else {
      texts.status_line = "Автоподсказки выключены";
    }
  } else {
    texts.status_line = notice->title;
    if (!notice->detail.empty()) texts.detail_line = notice->detail;
    // Retry wins over permission: a notice of kind "permission" that also allows a retry offers
    // only the retry, as there is a single action line.
    if (notice->retry) {
      texts.action = TrayStatusAction::retry;
    } else if (notice->kind == "permission") {
      texts.action = TrayStatusAction::permission;
    }
    // The line needs suggestions switched on and a notice that names both the application and its
    // bundle. The wording follows the present state: an excluded application is offered
    // suggestions again, another one is offered exclusion.
    if (status.enabled && !notice->app.empty() && !notice->bundle.empty()) {
      texts.exclude_line = fmt::format("{} в «{}» · {}", notice->excluded ? "Снова подсказывать" : "Не подсказывать",
                                       notice->app, "Ctrl+Alt+X");
    }
  }
  if (conflict && conflict->free == false) {
    texts.conflict_line = fmt::format("Сочетание {} занято - выбрать другое…", conflict->label);
  }
  return texts;
}

// Status and help items are permanent and only change their text; the four optional ones are
// removed and inserted again in a fixed order. The caller must hold the `tray_menu` lock, since
// `handles` is the shared record.
void apply_tray_status(shell::Tray& tray, TrayMenuHandles& handles, const TrayStatusTexts& texts) {
  // Before the first refresh `last_status` is empty and compares unequal to any texts, so the
  // first call writes all the lines.
  if (handles.last_status == texts) return;
  (void)tray.set_item_text(handles.status_item.item_id, texts.status_line);
  (void)tray.set_item_text(handles.help_item.item_id, texts.help_line);
  std::optional<std::string> action;
  if (texts.action != TrayStatusAction::none) action = action_text(texts.action);
  // The array order is the order on screen. The pointers refer to `handles`, `texts` and the local
  // `action`, which all outlive the loop.
  const std::pair<const shell::MenuItemHandle*, const std::optional<std::string>*> lines[] = {
      {&handles.detail_item, &texts.detail_line},
      {&handles.action_item, &action},
      {&handles.exclude_item, &texts.exclude_line},
      {&handles.conflict_item, &texts.conflict_line},
  };
  // Advances only after a successful insertion, so lines stay adjacent. With no detail, a retry
  // action and an exclusion line, the action goes to position 1 and the exclusion to 2, and the
  // separator that was at 1 ends up at 3.
  std::size_t position = 1;  // right under "inline-status"
  // Each line is removed first even if it has a text now; otherwise a line that stays visible
  // would be inserted a second time. Removing one that is not in the menu is harmless, as the
  // result is ignored.
  for (const auto& [handle, text] : lines) {
    (void)tray.remove_item(handle->item_id);
    if (!*text) continue;
    // Only the detail line is information; the other three act when clicked.
    bool enabled = handle != &handles.detail_item;
    if (tray.insert_item(position, item(handle->item_id, **text, enabled))) ++position;
  }
  handles.last_status = texts;
}

// Order matters here: the icon exists before its items are handed to the updater, and the handles
// are stored before the first refresh, which does nothing without them.
std::expected<std::vector<shell::MenuItemHandle>, std::string> build_tray(shell::App& app) {
  auto& state = app.state<app::AppState>();
  auto& inline_state = app.state<inline_::State>();
  // Read once, so the power item's wording and the check mark further down start from the same
  // value.
  const bool inline_on = inline_state.enabled.load();

  MenuItemSpec how_to = item("", "Как пользоваться");
  how_to.kind = MenuItemKind::Submenu;
  // The help line starts blank and disabled; the first refresh writes the current hotkey into it
  // through its id, although it sits in a submenu.
  how_to.children = {item(kHelpId, "", false), item("", "Выберите вариант - он вставится в поле", false), separator(),
                     item("", "Отправляете сообщение всегда вы", false)};

  std::vector<MenuItemSpec> scenarios;
  for (const auto& [id, name] : scenario_presets()) scenarios.push_back(build_scenario_menu_item({id, name}));

  // The status item must come first, because apply_tray_status inserts the optional lines from
  // position 1. The tone title must stay last in this list, because the scenario entries are
  // appended right after it.
  std::vector<MenuItemSpec> menu = {
      item(kStatusId, "", false),
      separator(),
      item(kPowerId, power_item_text(inline_on)),
      separator(),
      item(kToneTitleId, fmt::format("Сценарий переписки · {}", "Ctrl+Alt+S"), false),
  };
  menu.insert(menu.end(), scenarios.begin(), scenarios.end());
  menu.push_back(separator());
  menu.push_back(check_item("inline-enabled", "Автоподсказки в поле ввода", inline_on));
  menu.push_back(item("inline-debug", "Диагностика автоподсказок…"));
  menu.push_back(item("setup", "Настройки…"));
  menu.push_back(item("history", "История ответов…"));
  menu.push_back(check_item("selection_hints", "Всплывающая кнопка «Улучшить / Ответить»",
                            state.selection_hints_enabled.load()));
  menu.push_back(how_to);
  menu.push_back(item("support", "Написать в поддержку…"));
  menu.push_back(separator());
  menu.push_back(item("version", fmt::format("Версия {}", app.context().version), false));
  menu.push_back(item("update-check", "Проверить обновления…"));
  menu.push_back(item("update", "Обновление не ожидает перезапуска", false));
  menu.push_back(item("quit", fmt::format("Завершить {}", app.context().product_name)));

  // A handle is just the icon id paired with an item id, so it can be made before the item exists.
  auto handle = [](const char* id) { return shell::MenuItemHandle{kTrayId, id}; };
  inline_state.tray_enabled_item.set(handle("inline-enabled"));
  state.selection_hints_item.set(handle("selection_hints"));

  shell::TraySpec spec;
  spec.id = kTrayId;
  spec.tooltip = app.context().product_name;
  spec.icon_rgba = app.context().default_icon_rgba;
  spec.icon_width = 32;
  spec.icon_height = 32;
  spec.menu = std::move(menu);
  // The icon and its menu come into being together in the shell, so the update items exist
  // before the update flow gets them.
  app.backend().on_tray_event(tray_shown_reporter());
  auto tray = app.backend().create_tray(spec);
  // On failure the click handler, update items and listeners are not set up and `tray_menu` is not
  // filled; the caller gets the shell's error.
  if (!tray) return std::unexpected(tray.error());
  app.backend().on_menu_event(on_tray_menu_event);

  update::init_updates(app, handle("update-check"), handle("update"));

  TrayMenuHandles handles;
  handles.menu = kTrayId;
  handles.power_item = handle(kPowerId);
  handles.status_item = handle(kStatusId);
  handles.detail_item = handle(kDetailId);
  handles.action_item = handle(kActionId);
  handles.exclude_item = handle(kExcludeId);
  handles.conflict_item = handle(kConflictId);
  handles.help_item = handle(kHelpId);
  state.tray_menu.set(std::move(handles));

  // The inline runtime and the exclusion list announce their changes with these events.
  for (const char* event : {"inline-settings-changed", "inline-excluded-changed", "inline-status-changed"}) {
    // The event's payload is ignored: the refresh reads the current state itself, so one late or
    // repeated event cannot show stale data.
    app.listen(event, [app](const shell::Json&) mutable { refresh_tray_inline_status(app); });
  }
  refresh_tray_inline_status(app);

  // The preset handles are only returned, not stored here. choose_scenario and set_scenario_menu
  // work on what `scenario_items` lists, so the presets are marked or replaced only once they are
  // in it.
  std::vector<shell::MenuItemHandle> items;
  for (const auto& s : scenarios) items.push_back(handle(s.id.c_str()));
  return items;
}

void refresh_tray_inline_status(shell::App& app) {
  app.run_on_main([app]() mutable { refresh_now(app); });
}

// Ids are compared whole first and the scenario prefix is tested last; an id that matches nothing
// is ignored. A new clickable item needs a branch here as well as an entry in build_tray.
void on_tray_menu_event(shell::App& app, const std::string& id) {
  if (id == "quit") {
    app.exit(0);
  } else if (id == "setup") {
    setup::show_setup(app, "profile");
  } else if (id == "history") {
    setup::show_setup(app, "history");
  } else if (id == kPowerId) {
    toggle_inline_from_tray(app);
  } else if (id == "inline-enabled") {
    inline_::set_inline_enabled(app, !app.state<inline_::State>().enabled.load());
  } else if (id == "inline-debug") {
    inline_::toggle_inline_debug(app);
  } else if (id == kExcludeId) {
    exclude_foreground_from_tray(app);
  } else if (id == kActionId) {
    run_tray_status_action(app);
  } else if (id == "selection_hints") {
    switch_selection_hints(app);
  } else if (id == kConflictId) {
    handle_hotkey_conflict(app);
  } else if (id == "support") {
    (void)open_url(VUVO_SUPPORT_URL);
  } else if (id == "update-check") {
    update::check_updates(app);
  } else if (id == "update") {
    (void)update::restart_update(app, "manual");
  } else if (id.starts_with(kScenarioPrefix)) {
    choose_scenario(app, id);
  }
}

void toggle_inline_from_tray(shell::App& app) {
  // Read before the switch, because the message describes the change: a former true gives the
  // "выключено" text.
  bool was_on = app.state<inline_::State>().enabled.load();
  inline_::set_inline_enabled(app, !was_on);
  flash_tray_title(app, was_on ? "Vuvodidizo выключено" : "Vuvodidizo включено");
}

void exclude_foreground_from_tray(shell::App& app) {
  // Another application in front is named by its process; with one of our own windows in front
  // (or none at all) the application of the last notice is meant.
  std::optional<std::string> foreign;
  if (win::foreground_process_id() && !win::is_own_window_foreground()) foreign = win::foreground_process_name();
  if (auto text = inline_::toggle_foreground_exclusion(app, foreign)) flash_tray_title(app, *text);
}

void run_tray_status_action(shell::App& app) {
  // The action comes from the texts last applied, so a click does what the visible line says even
  // if the state has changed since. It is copied out so that the lock is free before the retry or
  // the setup window runs.
  auto action = app.state<app::AppState>().tray_menu.with([](std::optional<TrayMenuHandles>& handles) {
    return handles && handles->last_status ? handles->last_status->action : TrayStatusAction::none;
  });
  if (action == TrayStatusAction::retry) {
    inline_::retry_inline(app);
  } else if (action == TrayStatusAction::permission) {
    setup::show_setup(app, "access");
  }
}

// Replaces the whole scenario section with the page's list. The body may capture the arguments by
// reference because on_loop does not return before it has run.
std::expected<void, std::string> set_scenario_menu(shell::App& app, const std::vector<ScenarioMenuItem>& items,
                                                   const std::string& active) {
  // Menu items are made on the event loop; running the whole body there also keeps the two
  // locks below from meeting a refresh that holds one of them on another thread.
  return on_loop(app, [&]() -> std::expected<void, std::string> {
    auto& state = app.state<app::AppState>();
    return state.tray_menu.with([&](std::optional<TrayMenuHandles>& handles) -> std::expected<void, std::string> {
      // Without a menu this counts as success, and the list is not kept for later.
      if (!handles) return {};
      auto tray = app.backend().tray(handles->menu);
      if (!tray) return {};
      return state.scenario_items.with([&](std::vector<shell::MenuItemHandle>& section) -> std::expected<void, std::string> {
        // Old entries go before positions are read, so `start` is measured in the menu the new
        // ones are inserted into.
        for (const auto& old : section) (void)tray->remove_item(old.item_id);
        section.clear();
        std::size_t start = 0;
        if (auto ids = tray->menu_item_ids()) {
          // One past the title: a title at index 4 gives start 5, and one pushed down by two
          // status lines to index 6 gives 7. If it cannot be found, `start` stays 0.
          if (auto at = std::ranges::find(*ids, kToneTitleId); at != ids->end()) start = static_cast<std::size_t>(at - ids->begin()) + 1;
        }
        std::size_t index = 0;
        // Entries beyond the limit are dropped: of 15 only the first 12 appear, and if the active
        // one is the 14th, no mark is shown.
        for (const auto& entry : items | std::views::take(kScenarioMenuLimit)) {
          MenuItemSpec spec = build_scenario_menu_item(entry);
          spec.checked = entry.id == active;
          if (auto inserted = tray->insert_item(start + index, spec); !inserted) {
            return std::unexpected(inserted.error());
          }
          // Recorded right after its insertion, so if a later entry fails, those already in the
          // menu are known and the next call removes them.
          section.push_back({handles->menu, spec.id});
          ++index;
        }
        return {};
      });
    });
  });
}

std::atomic<std::uint64_t>& tray_title_generation() {
  static std::atomic<std::uint64_t> generation{0};
  return generation;
}

void flash_tray_title(shell::App& app, const std::string& text) {
  // Flashes and their restores all run on the event loop, one after another, so a restore never
  // meets a flash half done.
  if (!app.backend().on_main_thread()) {
    app.run_on_main([app, text]() mutable { flash_tray_title(app, text); });
    return;
  }
  auto tray = app.backend().tray(kTrayId);
  if (!tray) return;
  // Cut before it is stored, because restore_tray_title compares the tooltip with exactly the text
  // that was shown.
  const std::string shown = text::take_scalars(text, kTrayTitleChars);
  // fetch_add returns the former value, so adding one gives this flash its own number: a counter
  // at 7 yields 8, which it then also holds.
  const std::uint64_t mine = tray_title_generation().fetch_add(1) + 1;
  // One restore timer: a new flash cancels the pending one and starts its own; what the icon
  // showed before is what it showed before the first of the flashes.
  app.state<app::AppState>().tray_title_flash.with([&](app::AppState::TrayTitleFlash& flash) {
    // A nonzero timer means a flash is still showing, so the saved tooltip must not be overwritten
    // with flash text. With tooltip A and flashes B and C within two seconds, A stays saved and
    // returns after C.
    if (flash.timer != 0) {
      app.backend().cancel_timer(flash.timer);
    } else {
      flash.tooltip_before = tray->tooltip().value_or(app.context().product_name);
    }
    flash.flashed = shown;
    flash.timer = app.backend().start_timer(kTrayTitleShown, [app, mine] { restore_tray_title(app, mine); });
  });
  (void)tray->set_title(shown);
  (void)tray->set_tooltip(shown);
}

// Takes `app` by value because the timer's lambda holds a const copy, which cannot bind to the
// non-const reference used elsewhere.
void restore_tray_title(shell::App app, std::uint64_t generation) {
  if (tray_title_generation().load() != generation) return;  // a newer flash restores instead
  // Resetting the record also zeroes its timer, so the next flash saves the tooltip afresh. This
  // happens even when the icon is gone.
  auto taken = app.state<app::AppState>().tray_title_flash.with(
      [](app::AppState::TrayTitleFlash& flash) { return std::exchange(flash, {}); });
  auto icon = app.backend().tray(kTrayId);
  if (!icon) return;
  (void)icon->set_title("");
  // A tooltip set by someone else during the flash (an update became ready) is newer: it stays.
  if (icon->tooltip().value_or("") == taken.flashed) (void)icon->set_tooltip(taken.tooltip_before);
}

}  // namespace assistant
