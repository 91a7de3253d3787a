/*
 * Decides whether a page's call may go through. The table is built on first use from two grants,
 * one for the declared windows and one for the inline ones, each adding an entry with its window
 * labels under the keys it allows. A check tests the page's origin first, then passes any
 * operation without the shell prefix, and looks up only the rest. The gate handed to the shell is
 * this check bound to the one shared table.
 */
#include "config/permissions.h"

#include <array>
#include <initializer_list>

#include "config/windows.h"

namespace config {
namespace {

constexpr std::string_view kShellPrefix = "plugin:";

struct ModuleDefaults {
  std::string_view module;
  std::initializer_list<std::string_view> commands;
};

// The default set of each core module, in the order the core default set lists them. The
// window module's set holds queries and the maximise toggle only: nothing that shows, moves,
// resizes, focuses or closes a window.
const std::array<ModuleDefaults, 9>& core_default_set() {
  // Static because a reference to it is returned; the initializer lists only refer to their
  // arrays, which live as long as this object.
  static const std::array<ModuleDefaults, 9> set{{
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "shell_version"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"resources", {"close"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
  }};
  return set;
}

// Lookups compare whole strings, so this must match the operation text exactly: "window" and
// "hide" give "plugin:window|hide".
std::string key(std::string_view module, std::string_view command) {
  return std::string(kShellPrefix) + std::string(module) + "|" + std::string(command);
}

PermissionTable build_table() {
  const std::vector<std::string> declared{std::string(kMainWindow), std::string(kSelectionHintWindow),
                                          std::string(kSetupWindow), std::string(kUpdatesWindow)};
  const std::vector<std::string> inline_windows{std::string(kInlineDebugWindow), std::string(kInlineGhostWindow)};

  PermissionTable table;
  for (const std::vector<std::string>* grant : {&declared, &inline_windows}) {
    for (const ModuleDefaults& module : core_default_set()) {
      // The first grant creates the key and the second appends to it, so a core operation ends up
      // with two entries, each holding its own copy of the labels.
      for (std::string_view command : module.commands) table.allowed[key(module.module, command)].push_back({*grant});
    }
  }
  // Added for the declared windows only, so these two keys get a single entry and an inline window
  // finds no label there.
  for (std::string_view command : {"hide", "start_dragging"}) {
    table.allowed[key("window", command)].push_back({declared});
  }
  return table;
}

}  // namespace

const PermissionTable& page_permissions() {
  static const PermissionTable table = build_table();
  return table;
}

bool page_may_call(const PermissionTable& table, std::string_view window_label, std::string_view operation,
                   bool origin_is_app) {
  // Comes first so that a page from elsewhere is refused program commands as well.
  if (!origin_is_app) return false;
  if (!operation.starts_with(kShellPrefix)) return true;
  // find leaves the table unchanged, and the map's std::less<> takes the string_view without
  // building a string.
  auto it = table.allowed.find(operation);
  if (it == table.allowed.end()) return false;
  for (const PermissionEntry& entry : it->second) {
    for (const std::string& label : entry.windows) {
      if (label == window_label) return true;
    }
  }
  return false;
}

shell::PermissionGate permission_gate() {
  // The gate holds a pointer, not a copy; the table is a function-local static, so it outlives
  // this call.
  return [table = &page_permissions()](std::string_view label, std::string_view operation, bool origin_is_app) {
    return page_may_call(*table, label, operation, origin_is_app);
  };
}

}  // namespace config
