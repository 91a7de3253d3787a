// Plain records shared by the desktop shell port and its backends: geometry, monitors,
// declared windows, the application context the shell is built from, tray and menu models,
// shortcuts and command requests.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

using Json = nlohmann::ordered_json;
template <typename T>
using Result = std::expected<T, std::string>;  // the error is the shell's own text
using Status = Result<void>;

// Geometry. Physical values are device pixels; logical values are physical / scale factor.
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
};

// Window opacity runs from 0 to 1; every backend refuses other values (NaN too) alike.
inline Status check_opacity(double opacity) {
  if (opacity >= 0.0 && opacity <= 1.0) return {};
  return std::unexpected(std::string("the opacity must be between 0 and 1"));
}

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_position;
  PhysicalSize work_size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// One window declared in the configuration (sizes in logical pixels).
struct WindowConfig {
  std::string label;
  std::string url = "index.html";
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = false;  // takes the focus when first shown
  bool visible = false;
  bool create = true;  // created by the shell when the loop is ready
  // A hidden window's page is loaded when the window is first shown, not when it is created:
  // events sent to it meanwhile wait for the page. Saves the memory of pages rarely opened.
  bool load_when_shown = false;
  bool accept_first_mouse = false;
  bool hidden_title = false;
  std::string title_bar_style = "visible";
  // The same for every declared window.
  bool drag_drop_enabled = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focusable = true;
  // Placed and stacked by the program alone, past the window manager, and never focused (an
  // override-redirect window on X11): for an overlay over another application's window.
  bool override_redirect = false;
  bool fullscreen = false;
  bool maximized = false;
  bool incognito = false;
  bool content_protected = false;
  bool allow_link_preview = true;
  bool general_autofill_enabled = true;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
};

// One embedded page asset, as served to the web views.
struct Asset {
  std::string mime_type;
  std::string body;  // decompressed bytes
  // Content-Security-Policy header to send with it; empty for non-HTML assets.
  std::string csp;
};

// Decides whether a page may make a call. `operation` is the name the page sent: a shell
// operation keyed "plugin:<module>|<command>" ("plugin:window|hide", "plugin:event|listen" …) or
// one of the program's own command names ("paste"). `origin_is_app` is false for any page not
// served from the embedded assets (or, in a development build, from `Context::dev_url`).
using PermissionGate =
    std::function<bool(std::string_view window_label, std::string_view operation, bool origin_is_app)>;

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;
  std::string install_mode;
};

// What the shell reports about the package; the updater compares against `version`.
struct PackageInfo {
  std::string name;
  std::string version;  // "major.minor.patch", no pre-release or build part
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

// The immutable record the shell is built from.
struct Context {
  std::string product_name;
  std::string executable_name;  // the program file's name
  std::string identifier;  // names the per-user configuration folder
  std::string version;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  // Serves a request path of the app scheme ("/", "/assets/x.js"; no query needed). A path that
  // matches nothing is answered with the page entry. Callable from any thread.
  std::function<std::optional<Asset>(std::string_view path)> assets;
  std::string app_scheme;                    // the custom scheme pages are served from
  // Empty in every release build. In a development build: the address windows load their pages
  // from instead of the embedded assets (the development server sends its own policy).
  std::string dev_url;
  std::vector<std::string> deep_link_schemes;
  UpdaterSettings updater;
  PermissionGate permissions;
  std::vector<std::uint8_t> default_icon_rgba;  // 32 x 32 RGBA
};

// Global shortcuts: id = (modifier bits << 16) | key code.
namespace mods {
inline constexpr std::uint32_t kAlt = 0x1;
inline constexpr std::uint32_t kCtrl = 0x8;
inline constexpr std::uint32_t kShift = 0x200;
inline constexpr std::uint32_t kSuper = 0x2000;
}  // namespace mods

struct Shortcut {
  std::uint32_t modifiers = 0;
  std::uint32_t key = 0;  // key code
  std::uint32_t id() const { return (modifiers << 16) | key; }
  bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { Pressed, Released };

struct ShortcutEvent {
  std::uint32_t id = 0;
  ShortcutState state = ShortcutState::Pressed;
};

// Window events delivered to native listeners.
enum class WindowEventKind { CloseRequested, Focused, Blurred, Moved, Resized, ScaleFactorChanged, Destroyed };

struct WindowEvent {
  WindowEventKind kind{};
  std::string label;
  double scale_factor = 1.0;  // for ScaleFactorChanged
  // For CloseRequested: the listener sets this to keep the window.
  std::shared_ptr<bool> prevent_close;
};

enum class RunEventKind { Ready, ExitRequested, Exit, Restart };

struct RunEvent {
  RunEventKind kind{};
  int exit_code = 0;
};

// Tray and menu models.
enum class MenuItemKind { Normal, Check, Separator, Submenu };

struct MenuItemSpec {
  std::string id;
  std::string text;
  MenuItemKind kind = MenuItemKind::Normal;
  bool enabled = true;
  bool checked = false;
  std::vector<MenuItemSpec> children;  // for Submenu
};

// Names one item of a tray's menu (the tray's id and the item's id), for later changes of its
// text, check mark or enabled state through Tray.
struct MenuItemHandle {
  std::string tray_id;
  std::string item_id;
  bool operator==(const MenuItemHandle&) const = default;
};

// Kinds a backend reports to the tray handler when no notification area can show a tray icon:
// no session bus to reach one over, or none on the session (each reported once per icon).
namespace tray_kind {
inline constexpr std::string_view kNoSessionBus = "hidden:no-session-bus";
inline constexpr std::string_view kNoHost = "hidden:no-host";
}  // namespace tray_kind

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::string title;
  std::vector<std::uint8_t> icon_rgba;
  std::uint32_t icon_width = 0;
  std::uint32_t icon_height = 0;
  std::vector<MenuItemSpec> menu;
};

// A page's command request; `reply` must be called exactly once.
struct CommandRequest {
  std::string name;
  // The JSON payload; pages may also send raw bytes, which no command accepts.
  std::optional<Json> payload;
  std::optional<std::string> raw_bytes;
  std::string window_label;
  std::function<void(Result<Json>)> reply;
};

}  // namespace shell
