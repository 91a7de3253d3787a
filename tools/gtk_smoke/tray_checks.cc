// The GTK smoke's checks of tray icons: a tray built through the shell and the program's own, read
// and clicked as a desktop panel does over D-Bus (the exported menu and the icon's properties),
// changes made in place, and a flash of the icon's text.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gio/gio.h>

#include "assistant/tray.h"
#include "core/app_state.h"
#include "inline/commands.h"
#include "inline/state.h"
#include "tools/gtk_smoke/checks.h"

namespace smoke {
namespace {

// One menu entry as a desktop panel reads it from the indicator's exported menu.
struct Exported {
  std::string label;
  std::string kind;  // "item", "check", "separator", "submenu"
  bool enabled = true;
  bool checked = false;
  std::vector<Exported> children;
  std::int32_t id = 0;  // the exported menu's own number
  bool operator==(const Exported& o) const {
    return label == o.label && kind == o.kind && enabled == o.enabled && checked == o.checked && children == o.children;
  }
};

Exported exported_entry(GVariant* node) {
  Exported e;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &e.id, &props, &children);
  e.kind = "item";
  if (const char* type = nullptr;
      g_variant_lookup(props, "type", "&s", &type) && std::string_view(type) == "separator") {
    e.kind = "separator";
  }
  if (const char* label = nullptr; g_variant_lookup(props, "label", "&s", &label)) e.label = label;
  gboolean enabled = TRUE;
  if (g_variant_lookup(props, "enabled", "b", &enabled)) e.enabled = enabled;
  if (const char* toggle = nullptr;
      g_variant_lookup(props, "toggle-type", "&s", &toggle) && std::string_view(toggle) == "checkmark") {
    e.kind = "check";
    gint32 state = 0;
    if (g_variant_lookup(props, "toggle-state", "i", &state)) e.checked = state == 1;
  }
  if (const char* display = nullptr;
      g_variant_lookup(props, "children-display", "&s", &display) && std::string_view(display) == "submenu") {
    e.kind = "submenu";
  }
  const gsize n = g_variant_n_children(children);
  for (gsize i = 0; i < n; ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    e.children.push_back(exported_entry(child));
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return e;
}

// In the exported menu an underscore marks an access key and "__" stands for a plain one; labels
// have no access keys, so every underscore of the text must arrive doubled.
Exported expected_entry(const shell::MenuItemSpec& spec) {
  Exported e;
  if (spec.kind != shell::MenuItemKind::Separator) {
    for (char c : spec.text) e.label += c == '_' ? std::string("__") : std::string(1, c);
  }
  switch (spec.kind) {
    case shell::MenuItemKind::Separator:
      e.kind = "separator";
      break;
    case shell::MenuItemKind::Check:
      e.kind = "check";
      e.checked = spec.checked;
      break;
    case shell::MenuItemKind::Submenu:
      e.kind = "submenu";
      break;
    case shell::MenuItemKind::Normal:
      e.kind = "item";
      break;
  }
  e.enabled = spec.kind == shell::MenuItemKind::Separator || spec.enabled;
  for (const auto& child : spec.children) e.children.push_back(expected_entry(child));
  return e;
}

std::string describe(const std::vector<Exported>& entries) {
  std::string out;
  for (const auto& e : entries) {
    out += fmt::format("[{} {}{}{}", e.kind, e.label, e.enabled ? "" : " disabled", e.checked ? " checked" : "");
    if (!e.children.empty()) out += " " + describe(e.children);
    out += "]";
  }
  return out;
}

// The menu the indicator exports on the session bus (com.canonical.dbusmenu), read as a panel
// would: from our own bus name, at the indicator's menu path.
std::optional<std::vector<Exported>> read_exported_menu(GDBusConnection* bus, const std::string& tray_id) {
  const std::string path = "/org/ayatana/NotificationItem/" + tray_id + "/Menu";
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, g_dbus_connection_get_unique_name(bus), path.c_str(),
                                                "com.canonical.dbusmenu", "GetLayout",
                                                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                                G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                                &error);
  if (!reply) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  GVariant* layout = g_variant_get_child_value(reply, 1);
  Exported root = exported_entry(layout);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return root.children;
}

bool click_exported(GDBusConnection* bus, const std::string& tray_id, std::int32_t id) {
  const std::string path = "/org/ayatana/NotificationItem/" + tray_id + "/Menu";
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, g_dbus_connection_get_unique_name(bus), path.c_str(),
                                                "com.canonical.dbusmenu", "Event",
                                                g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (!reply) {
    if (error) g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// A property of the program's icon as a panel reads it from the StatusNotifierItem the
// indicator exports; empty when it cannot be read.
std::optional<std::string> icon_property(GDBusConnection* bus, const char* property) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, g_dbus_connection_get_unique_name(bus),
                                                "/org/ayatana/NotificationItem/main", "org.freedesktop.DBus.Properties",
                                                "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", property),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (!reply) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  std::optional<std::string> text;
  if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING)) text = g_variant_get_string(boxed, nullptr);
  g_variant_unref(boxed);
  g_variant_unref(reply);
  return text;
}

}  // namespace

void check_tray(const shell::App& app, Checks& checks, Seen& seen) {
  using K = shell::MenuItemKind;
  shell::TraySpec spec;
  spec.id = "smoke";
  spec.tooltip = "Vuvodidizo";
  shell::MenuItemSpec how_to{"", "Как пользоваться", K::Submenu};
  how_to.children = {{"help", "Окно вариантов", K::Normal, false},
                     {"", "", K::Separator},
                     {"", "Отправляете сообщение всегда вы", K::Normal, false}};
  spec.menu = {{"status", "", K::Normal, false}, {"setup", "Настройки…"},         {"flag", "Флажок", K::Check}, how_to,
               {"", "", K::Separator},           {"quit", "Завершить Vuvodidizo"}};
  auto tray = app.backend().create_tray(spec);
  if (!tray) return checks.fail("tray icon is built", tray.error());
  auto checked = (*tray)->set_item_checked("flag", true);
  auto chosen = probe::activate_menu_item(app, "smoke", "setup");
  const bool got = seen.wait([&] { return !seen.menu_items.empty(); }, 5s);
  auto unknown = (*tray)->set_item_text("nope", "x");
  {
    std::lock_guard lock(seen.mutex);
    checks.expect("tray menu choice reaches the menu handler, program changes do not",
                  checked && chosen && got && seen.menu_items == std::vector<std::string>{"setup"} && !unknown,
                  fmt::format("{} items", seen.menu_items.size()));
  }

  // Changes in place, as the status lines and the scenario section make them.
  std::vector<shell::MenuItemSpec> model = spec.menu;
  model[2].checked = true;
  const shell::MenuItemSpec detail{"detail", "Разрешите доступ", K::Normal, false};
  const shell::MenuItemSpec scenario{"scenario:u1", "С_коллегами", K::Check, true, true};  // no access key
  auto texted = (*tray)->set_item_text("status", "Автоподсказки запускаются…");
  auto inserted = (*tray)->insert_item(1, detail);
  auto second = (*tray)->insert_item(3, scenario);
  auto removed = (*tray)->remove_item("setup");
  auto ids = (*tray)->menu_item_ids();
  model[0].text = "Автоподсказки запускаются…";
  model.insert(model.begin() + 1, detail);
  model.insert(model.begin() + 3, scenario);
  model.erase(model.begin() + 2);  // "setup"
  std::vector<std::string> model_ids;
  for (const auto& m : model) model_ids.push_back(m.id);
  checks.expect("tray items are inserted, removed and listed in place",
                texted && inserted && second && removed && ids && *ids == model_ids,
                ids ? fmt::format("{}", fmt::join(*ids, ",")) : ids.error());

  // What a panel sees over D-Bus matches the model, and a click there reaches the handler.
  std::vector<Exported> want;
  for (const auto& m : model) want.push_back(expected_entry(m));
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return checks.fail("tray menu is exported over D-Bus", "no session bus");
  std::optional<std::vector<Exported>> seen_menu;
  for (int i = 0; i < 50; ++i) {  // the export follows GTK's changes from an idle callback
    seen_menu = read_exported_menu(bus, "smoke");
    if (seen_menu && *seen_menu == want) break;
    std::this_thread::sleep_for(100ms);
  }
  checks.expect("tray menu exported over D-Bus matches the model", seen_menu && *seen_menu == want,
                seen_menu ? describe(*seen_menu) + " != " + describe(want) : "no dbusmenu object");
  if (seen_menu && seen_menu->size() == want.size()) {
    const std::int32_t scenario_id = (*seen_menu)[2].id;
    const bool clicked = click_exported(bus, "smoke", scenario_id);
    const bool reached = seen.wait([&] { return seen.menu_items.size() == 2; }, 5s);
    std::lock_guard lock(seen.mutex);
    checks.expect("a click on the exported menu reaches the menu handler with the item's id",
                  clicked && reached && seen.menu_items.back() == "scenario:u1",
                  fmt::format("clicked={} items={}", clicked, fmt::join(seen.menu_items, ",")));
  }
  g_object_unref(bus);
}

// The program's own tray as a panel sees it once its first status refresh has run, and one of
// its items clicked there.
void check_program_tray(const shell::App& app, Checks& checks) {
  // Built on the event loop, as the set-up hook builds it.
  auto done = std::make_shared<std::promise<shell::Status>>();
  auto result = done->get_future();
  app.run_on_main([copy = shell::App(app), done]() mutable {
    auto items = assistant::build_tray(copy);
    if (items) copy.state<app::AppState>().scenario_items.set(*items);
    done->set_value(items ? shell::Status() : shell::Status(std::unexpect, items.error()));
  });
  if (result.wait_for(10s) != std::future_status::ready) return checks.fail("program tray is built", "timed out");
  if (auto built = result.get(); !built) return checks.fail("program tray is built", built.error());
  using L = std::pair<std::string, std::string>;  // kind, label as exported
  std::vector<L> want = {{"item", "Автоподсказки запускаются…"},
                         {"separator", ""},
                         {"item", "Выключить Vuvodidizo · Ctrl+Alt+T"},
                         {"separator", ""},
                         {"item", "Сценарий переписки · Ctrl+Alt+S"},
                         {"check", "Общий профиль"},
                         {"check", "С коллегами"},
                         {"check", "С друзьями"},
                         {"check", "С заказчиком"},
                         {"check", "С клиентами"},
                         {"separator", ""},
                         {"check", "Автоподсказки в поле ввода"},
                         {"item", "Диагностика автоподсказок…"},
                         {"item", "Настройки…"},
                         {"item", "История ответов…"},
                         {"check", "Всплывающая кнопка «Улучшить / Ответить»"},
                         {"submenu", "Как пользоваться"},
                         {"item", "Написать в поддержку…"},
                         {"separator", ""},
                         {"item", fmt::format("Версия {}", app.context().version)},
                         {"item", "Проверить обновления…"},
                         {"item", "Обновление не ожидает перезапуска"},
                         {"item", "Завершить Vuvodidizo"}};
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return checks.fail("program tray is exported over D-Bus", "no session bus");
  std::optional<std::vector<Exported>> menu;
  std::vector<L> got;
  for (int i = 0; i < 50; ++i) {
    // The main page starts the inline runtime; once it has published a notice, that is the line.
    // Without a desktop backend here the runtime starts unavailable and the line points at the
    // pop-up's hotkey instead.
    shell::App copy(app);
    const auto notice = inline_::inline_user_status(copy);
    const auto status = copy.state<inline_::State>().status();
    want.front().second = notice ? notice->title
                          : status.started && !status.available ? "Выделите сообщение и нажмите Ctrl+Alt+Space"
                                                                : "Автоподсказки запускаются…";
    menu = read_exported_menu(bus, "main");
    got.clear();
    if (menu) {
      for (const auto& e : *menu) got.emplace_back(e.kind, e.label);
    }
    if (got == want) break;
    std::this_thread::sleep_for(100ms);
  }
  checks.expect("program tray menu read over D-Bus is the built menu with its first status line", got == want,
                menu ? describe(*menu) : "no dbusmenu object");
  if (got == want) {
    auto setup = app.window("setup");
    const bool clicked = click_exported(bus, "main", (*menu)[13].id);  // "Настройки…"
    bool shown = false;
    for (int i = 0; i < 50 && !shown; ++i) {
      auto visible = setup ? setup->is_visible() : shell::Result<bool>(false);
      shown = visible && *visible;
      if (!shown) std::this_thread::sleep_for(100ms);
    }
    checks.expect("a click on the program tray's settings item over D-Bus opens the settings window", clicked && shown,
                  fmt::format("clicked={} shown={}", clicked, shown));
  }
  g_object_unref(bus);
}

// A flash shows its text beside the program's icon and as its title; 2 s later the icon shows
// what it showed before: nothing beside it, its title the product name. Read as a panel reads
// them. Then, since nothing shows icons under Xvfb, the program says so once on its error stream.
void check_program_tray_flash(const shell::App& app, Checks& checks, ErrLines& err) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return checks.fail("a tray flash is shown and taken back", "no session bus");
  using Shown = std::pair<std::optional<std::string>, std::optional<std::string>>;  // label, title
  auto shown = [&] { return Shown{icon_property(bus, "XAyatanaLabel"), icon_property(bus, "Title")}; };
  auto wait_for = [&](const Shown& want, std::chrono::milliseconds within) {
    Shown got;
    for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;) {
      if ((got = shown()) == want) break;
      std::this_thread::sleep_for(50ms);
    }
    return got;
  };
  auto text = [](const Shown& s) {
    return fmt::format("label {} title {}", s.first.value_or("(none)"), s.second.value_or("(none)"));
  };
  const Shown before = shown();
  shell::App program(app);
  assistant::flash_tray_title(program, "Vuvodidizo выключено");
  const Shown flashed = wait_for({"Vuvodidizo выключено", "Vuvodidizo выключено"}, 1500ms);
  const Shown after = wait_for({"", "Vuvodidizo"}, 4s);
  checks.expect("a tray flash shows its text beside the icon and in its title, then the icon is as before",
                before == Shown{"", "Vuvodidizo"} && flashed == Shown{"Vuvodidizo выключено", "Vuvodidizo выключено"} &&
                    after == before,
                fmt::format("before: {}; flashed: {}; after: {}", text(before), text(flashed), text(after)));
  g_object_unref(bus);

  const std::string said = "Не удалось показать значок в области уведомлений: на рабочем столе нет области уведомлений";
  auto count = [&] { return std::ranges::count(err.get(), said); };
  for (int i = 0; i < 100 && count() == 0; ++i) std::this_thread::sleep_for(100ms);
  checks.expect("with no notification area on the session the program says once that its icon is not shown",
                count() == 1, fmt::format("{} times", count()));
}

}  // namespace smoke
