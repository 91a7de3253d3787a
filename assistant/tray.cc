#include "assistant/tray.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ranges>

#include "app/app_state.h"
#include "app/runtime.h"
#include "assistant/hotkeys.h"
#include "assistant/timing.h"
#include "inline/control.h"
#include "inline/state.h"
#include "platform/text/unicode.h"
#include "setup/setup_window.h"
#include "update/commands.h"

namespace assistant {
namespace {

using shell::MenuItemKind;
using shell::MenuItemSpec;

constexpr std::size_t kScenarioMenuLimit = 12;

std::atomic<std::uint64_t>& flash_generation() {
  static std::atomic<std::uint64_t> generation{0};
  return generation;
}

MenuItemSpec item(std::string id, std::string text, MenuItemKind kind = MenuItemKind::Normal, bool checked = false,
                  bool enabled = true) {
  MenuItemSpec spec;
  spec.id = std::move(id);
  spec.text = std::move(text);
  spec.kind = kind;
  spec.checked = checked;
  spec.enabled = enabled;
  return spec;
}

MenuItemSpec scenario_item(const std::string& id, const std::string& name, bool checked) {
  return item("scenario:" + id, text::take_scalars(name, 40), MenuItemKind::Check, checked);
}

std::vector<MenuItemSpec> menu_model(shell::App& app, const std::vector<MenuItemSpec>& scenarios) {
  const auto& context = app.context();
  auto& state = app.state<app::AppState>();
  bool inline_on = true;
  if (auto inline_state = app.try_state<inline_::State>()) inline_on = inline_state->enabled.load();
  std::vector<MenuItemSpec> menu = {
      item("inline-status", "", MenuItemKind::Normal, false, false),
      item("inline-status-detail", "", MenuItemKind::Normal, false, false),
      item("inline-status-action", "", MenuItemKind::Normal, false, false),
      item("inline-exclude", "", MenuItemKind::Normal, false, false),
      item("hotkey-conflict", "", MenuItemKind::Normal, false, false),
      item("help-variants", "Варианты ответа: " + hotkey_label(state.hotkey_id.get())),
      item("support", "Поддержка"),
      item("update-check", "Проверить обновления…"),
      item("update", "", MenuItemKind::Normal, false, false),
      item("version", "Версия " + context.version, MenuItemKind::Normal, false, false),
      item("setup", "Настройки…"),
      item("inline-enabled", "Автоподсказки в поле ввода", MenuItemKind::Check, inline_on),
      item("inline-debug", "Диагностика автоподсказок…"),
      item("selection_hints", "Всплывающая кнопка «Улучшить / Ответить»", MenuItemKind::Check,
           state.selection_hints_enabled.load()),
      item("history", "История ответов…"),
      item("power", "", MenuItemKind::Normal, false, false),
      item("tone_title", "Тон ответа", MenuItemKind::Normal, false, false),
  };
  menu.insert(menu.end(), scenarios.begin(), scenarios.end());
  menu.push_back(item("quit", "Завершить " + context.product_name));
  return menu;
}

void on_menu_event(shell::App& app, const std::string& id) {
  if (id == "quit") {
    app.exit(0);
  } else if (id == "setup") {
    setup::show_setup(app, std::nullopt);
  } else if (id == "update-check") {
    update::check_updates(app);
  }
  // The other items are handled by the tray's menu work.
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& scenario_presets() {
  static const std::vector<std::pair<std::string, std::string>> presets = {{"", "Общий профиль"},
                                                                          {"preset:colleagues", "С коллегами"},
                                                                          {"preset:personal", "С друзьями"},
                                                                          {"preset:projects", "С заказчиком"},
                                                                          {"preset:clients", "С клиентами"}};
  return presets;
}

std::expected<std::vector<shell::MenuItemHandle>, std::string> build_tray(shell::App& app) {
  std::vector<MenuItemSpec> scenarios;
  for (const auto& [id, name] : scenario_presets()) scenarios.push_back(scenario_item(id, name, false));
  shell::TraySpec spec;
  spec.id = kTrayId;
  spec.tooltip = app.context().product_name;
  spec.icon_rgba = app.context().default_icon_rgba;
  spec.icon_width = 32;
  spec.icon_height = 32;
  spec.menu = menu_model(app, scenarios);
  auto tray = app.backend().create_tray(spec);
  if (!tray) return std::unexpected(tray.error());
  app.backend().on_menu_event(on_menu_event);

  TrayMenuHandles handles{kTrayId, spec.menu};
  auto& state = app.state<app::AppState>();
  state.selection_hints_item.set(handles.item("selection_hints"));
  state.tray_menu.set(handles);
  // The update flow starts here once it exists.
  refresh_tray_status(app);

  std::vector<shell::MenuItemHandle> items;
  for (const auto& s : scenarios) items.push_back(handles.item(s.id));
  return items;
}

void refresh_tray_status(shell::App& app) {
  auto tray = app.backend().tray(kTrayId);
  if (!tray) return;
  auto conflict = app.state<app::AppState>().hotkey_conflict.get();
  std::string line = conflict ? "Сочетание " + conflict->label + " занято" : "";
  (void)tray->set_item_text("hotkey-conflict", line);
}

std::expected<void, std::string> set_scenario_menu(shell::App& app, const std::vector<ScenarioMenuItem>& items,
                                                   const std::string& active) {
  auto& state = app.state<app::AppState>();
  auto menu = state.tray_menu.get();
  if (!menu) return {};
  auto tray = app.backend().tray(menu->tray_id);
  if (!tray) return {};
  std::vector<MenuItemSpec> model;
  for (auto& entry : menu->menu) {
    if (!entry.id.starts_with("scenario:")) model.push_back(entry);
  }
  std::vector<MenuItemSpec> scenarios;
  std::vector<shell::MenuItemHandle> handles;
  // The tray shows at most the first 12 entries the page sends.
  for (const auto& entry : items | std::views::take(kScenarioMenuLimit)) {
    scenarios.push_back(scenario_item(entry.id, entry.name, entry.id == active));
    handles.push_back(menu->item(scenarios.back().id));
  }
  auto at = std::find_if(model.begin(), model.end(), [](const MenuItemSpec& s) { return s.id == "tone_title"; });
  model.insert(at == model.end() ? model.begin() : at + 1, scenarios.begin(), scenarios.end());
  if (auto changed = tray->set_menu(model); !changed) return std::unexpected(changed.error());
  menu->menu = std::move(model);
  state.tray_menu.set(std::move(*menu));
  state.scenario_items.set(std::move(handles));
  return {};
}

void toggle_inline_from_tray(shell::App& app) {
  bool on = !app.state<inline_::State>().enabled.load();
  inline_::inline_control(app, shell::Json{{"op", "enabled"}, {"value", on}});
  if (auto tray = app.backend().tray(kTrayId)) (void)tray->set_item_checked("inline-enabled", on);
  flash_tray_title(app, on ? "Vuvodidizo включено" : "Vuvodidizo выключено");
}

void flash_tray_title(shell::App& app, const std::string& text) {
  auto tray = app.backend().tray(kTrayId);
  if (!tray) return;
  std::uint64_t mine = flash_generation().fetch_add(1) + 1;
  (void)tray->set_tooltip(text::take_scalars(text, 30));
  app::async_runtime().after(app_clock(app), std::chrono::seconds(2), "flash_tray_title", [app, mine] {
    if (flash_generation().load() != mine) return;
    if (auto tray = app.backend().tray(kTrayId)) (void)tray->set_tooltip(app.context().product_name);
  });
}

}  // namespace assistant
