// The desktop shell port: windows hosting the pages, page commands and events, managed state,
// tray and menus, global shortcuts, deep links, single instance, clipboard text, run loop.
//
// Backends: platform/shell/headless (in memory, for tests) and platform/shell/gtk (GTK 3 +
// WebKitGTK, the program a person runs). Program code sees only this header.
//
// Threads: `App` and `Window` may be used from any thread; backends marshal window, tray and
// menu operations to the event-loop thread. Listeners, the set-up hook, window-event listeners,
// shortcut and menu handlers and run-event callbacks are called on the event-loop thread.
// The command handler is called on the thread on which the backend receives the request.
#pragma once

#include <cxxabi.h>

#include <any>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/shell/types.h"
#include "platform/sys/fatal.h"

namespace shell {

class App;
class Window;

// `args` is the second launch's whole argument list, program path first.
using SecondLaunchHandler =
    std::function<void(App& app, const std::vector<std::string>& args, const std::string& cwd)>;
using ShortcutHandler = std::function<void(App& app, const Shortcut& shortcut, const ShortcutEvent& event)>;
using CommandHandler = std::function<void(App& app, CommandRequest request)>;
using SetupHook = std::function<Status(App& app)>;
using WindowEventListener = std::function<void(App& app, const WindowEvent& event)>;
using RunEventCallback = std::function<void(App& app, const RunEvent& event)>;
using EventListener = std::function<void(const Json& payload)>;
using MenuHandler = std::function<void(App& app, const std::string& item_id)>;
using TrayHandler = std::function<void(App& app, const std::string& tray_id, const std::string& kind)>;

// The shell's window. Obtained through App::window(label).
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_focused() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Status unminimize() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Status set_size(LogicalSize size) = 0;
  virtual Status set_physical_size(PhysicalSize size) = 0;
  virtual Status set_min_size(std::optional<LogicalSize> size) = 0;
  virtual Status set_position(PhysicalPosition position) = 0;
  virtual Result<double> scale_factor() = 0;
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Status set_skip_taskbar(bool skip) = 0;
  virtual Status set_always_on_top(bool on) = 0;
  virtual Status set_ignore_cursor_events(bool ignore) = 0;
  // How opaque the whole window is drawn, from 0 (invisible) to 1 (opaque, the default); a
  // value outside that range is refused. The desktop blends it only where a compositing
  // manager runs; elsewhere the window stays opaque and only the setting is kept.
  virtual Status set_opacity(double opacity) = 0;
  virtual Result<double> opacity() = 0;
  virtual Status close() = 0;    // asks to close: window-event listeners may prevent it
  virtual Status destroy() = 0;  // closes without asking
  // The desktop's handle of this window (for foreground comparisons); 0 when none.
  virtual std::uint64_t native_handle() = 0;
  // The configuration the window was created with.
  virtual const WindowConfig& config() const = 0;
};

// A tray icon built at run time.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual const std::string& id() const = 0;
  virtual Status set_tooltip(const std::string& text) = 0;
  virtual Result<std::string> tooltip() = 0;
  // The text shown beside the icon where the notification area shows one; "" shows none.
  virtual Status set_title(const std::string& text) = 0;
  // Replaces the picture: `rgba` holds width x height pixels, 4 bytes each.
  virtual Status set_icon(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) = 0;
  virtual Status set_menu(const std::vector<MenuItemSpec>& menu) = 0;
  // The ids of the top-level menu's items in menu order ("" for an item without an id).
  virtual Result<std::vector<std::string>> menu_item_ids() = 0;
  // Inserts an item into the top-level menu at `position` (at most the number of items).
  virtual Status insert_item(std::size_t position, const MenuItemSpec& item) = 0;
  // Removes the first top-level item with this id; an id not in the menu is an error.
  virtual Status remove_item(const std::string& item_id) = 0;
  // Item operations by id, on every item with that id; an unknown id is an error.
  virtual Status set_item_text(const std::string& item_id, const std::string& text) = 0;
  virtual Status set_item_enabled(const std::string& item_id, bool enabled) = 0;
  virtual Status set_item_checked(const std::string& item_id, bool checked) = 0;
};

// The exit codes with which every backend ends the program when it fails on its own account:
// start-up (a declared window that cannot be created, a set-up hook that fails) and a task or
// handler that fails on the event-loop thread. A handler that gives no answer to a page call
// leaves the call pending; only a call no handler receives is answered "Command <name> not found".
inline constexpr int kExitStartUpFailed = 1;
inline constexpr int kExitLoopFailed = 101;

// What the App handle asks of a backend. Backends implement it; program code uses App.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual const Context& context() const = 0;
  virtual std::shared_ptr<Window> window(const std::string& label) = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  virtual Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) = 0;
  virtual void emit(const std::string& event, const Json& payload) = 0;  // to every page and native listener
  virtual void emit_to(const std::string& label, const std::string& event, const Json& payload) = 0;
  // To the native listeners only: for what no page may see (a link that carries a sign-in token).
  virtual void emit_to_listeners(const std::string& event, const Json& payload) = 0;
  virtual std::uint64_t listen(const std::string& event, EventListener listener) = 0;  // native
  virtual void unlisten(std::uint64_t id) = 0;
  virtual void run_on_main(std::function<void()> task) = 0;
  virtual bool on_main_thread() = 0;
  // Runs `task` on the event-loop thread once `delay` has passed, unless cancelled first.
  // Answers the timer's id (never 0). Callable from any thread.
  virtual std::uint64_t start_timer(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Stops a timer that has not fired yet; an unknown or fired id is ignored.
  virtual void cancel_timer(std::uint64_t id) = 0;
  virtual void exit(int code) = 0;
  // Ends the run and starts the program again with the same arguments; `added` are set in the
  // new process's environment on top of ours (ours is never changed: other threads read it).
  virtual void restart(const std::map<std::string, std::string>& added) = 0;
  virtual Result<std::vector<Monitor>> monitors() = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  virtual Result<PhysicalPosition> cursor_position() = 0;
  // Whether a compositing manager draws the screen, so that the transparent parts of a window
  // show what lies under it (without one they are black). Asked of the screen at each call.
  virtual bool composited() = 0;
  // Tray. The tray handler receives what the backend reports about an icon: the kinds in
  // `tray_kind` (types.h).
  virtual Result<std::shared_ptr<Tray>> create_tray(const TraySpec& spec) = 0;
  virtual std::shared_ptr<Tray> tray(const std::string& id) = 0;
  virtual void on_menu_event(MenuHandler handler) = 0;
  virtual void on_tray_event(TrayHandler handler) = 0;
  // Global shortcuts (plugin).
  virtual Status register_shortcut(const Shortcut& shortcut) = 0;
  virtual Status unregister_shortcut(const Shortcut& shortcut) = 0;
  virtual bool is_shortcut_registered(const Shortcut& shortcut) = 0;
  // Deep links (plugin): the link the process was started with, when it is the single argument
  // after the program path and its scheme is one of the context's deep-link schemes.
  virtual Result<std::optional<std::vector<std::string>>> start_urls() = 0;
  // Clipboard text (plugin).
  virtual Status write_clipboard_text(const std::string& text) = 0;
  virtual Result<std::string> read_clipboard_text() = 0;
  // The process's arguments after the program path, as given to Builder::args.
  virtual std::vector<std::string> args() { return {}; }
};

// The application handle: cheap to copy, usable from any thread.
class App {
 public:
  App() = default;
  explicit App(std::shared_ptr<Backend> backend, std::shared_ptr<struct StateRegistry> states)
      : backend_(std::move(backend)), states_(std::move(states)) {}

  const Context& context() const { return backend_->context(); }
  Backend& backend() const { return *backend_; }

  std::shared_ptr<Window> window(const std::string& label) const { return backend_->window(label); }
  std::vector<std::shared_ptr<Window>> windows() const { return backend_->windows(); }
  Result<std::shared_ptr<Window>> create_window(const WindowConfig& c) const { return backend_->create_window(c); }
  void emit(const std::string& event, const Json& payload = nullptr) const { backend_->emit(event, payload); }
  void emit_to(const std::string& label, const std::string& event, const Json& payload = nullptr) const {
    backend_->emit_to(label, event, payload);
  }
  void emit_to_listeners(const std::string& event, const Json& payload = nullptr) const {
    backend_->emit_to_listeners(event, payload);
  }
  std::uint64_t listen(const std::string& event, EventListener l) const { return backend_->listen(event, std::move(l)); }
  void unlisten(std::uint64_t id) const { backend_->unlisten(id); }
  void run_on_main(std::function<void()> task) const { backend_->run_on_main(std::move(task)); }
  void exit(int code) const { backend_->exit(code); }
  void restart(const std::map<std::string, std::string>& added = {}) const { backend_->restart(added); }
  std::vector<std::string> args() const { return backend_->args(); }

  // Managed state: registered before or during the run. A missing state is a broken
  // invariant: sys::FatalError naming the type.
  template <typename T>
  void manage(std::shared_ptr<T> value) const;
  template <typename T>
  T& state() const;
  template <typename T>
  std::shared_ptr<T> try_state() const;

 private:
  std::shared_ptr<Backend> backend_;
  std::shared_ptr<struct StateRegistry> states_;
};

// Typed registry of managed state.
struct StateRegistry {
  std::mutex mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values;
  std::unordered_map<std::type_index, std::string> names;
};

template <typename T>
void App::manage(std::shared_ptr<T> value) const {
  std::lock_guard lock(states_->mutex);
  states_->values[typeid(T)] = std::move(value);
}

template <typename T>
std::shared_ptr<T> App::try_state() const {
  std::lock_guard lock(states_->mutex);
  auto it = states_->values.find(typeid(T));
  if (it == states_->values.end()) return nullptr;
  return std::static_pointer_cast<T>(it->second);
}

// Readable name of a C++ type, for fatal messages. Defined here so that modules which only
// look up managed state need not link the shell library.
inline std::string demangled_type_name(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = (status == 0 && name) ? name : type.name();
  std::free(name);
  return out;
}

template <typename T>
T& App::state() const {
  auto value = try_state<T>();
  if (!value) {
    throw sys::FatalError("state not managed for field: " + demangled_type_name(typeid(T)) +
                          "; register it with the builder before use");
  }
  return *value;
}

}  // namespace shell
