// The in-memory shell's private state, shared by its files: the loop (loop.cc), single
// instance (instance.cc), windows and events (window.cc), tray and menus (tray.cc) and the test
// harness (harness.cc). Nothing outside this folder includes it.
//
// Thread-safety: `mutex_` guards the program-visible state (windows, events, trays, shortcuts,
// clipboard, records of what happened); `queue_mutex_` guards the loop's queue and its flags.
// Never take `mutex_` while holding `queue_mutex_`.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/shell/headless/headless.h"
#include "platform/shell/start_link.h"

namespace shell::headless {

// A driver waits this long (real time) for the loop thread before it gives up, so a broken
// test fails instead of hanging.
inline constexpr auto kSafetyLimit = std::chrono::seconds(30);

struct Reply::Slot {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Result<Json>> answer;
  int count = 0;
};

struct WindowData {
  WindowConfig config;
  WindowState state;
  bool destroyed = false;
  std::optional<double> scale_override;
};

class HeadlessWindow;
class HeadlessTray;

class Core final : public Backend, public std::enable_shared_from_this<Core> {
 public:
  Core(BuildSpec spec, Options options) : spec_(std::move(spec)), options_(std::move(options)) {
    monitors_ = options_.monitors;
    cursor_ = options_.cursor;
  }
  ~Core() override;

  App make_app() { return App(shared_from_this(), spec_.states); }

  // --- Backend -------------------------------------------------------------------------------
  const Context& context() const override { return spec_.context; }
  std::shared_ptr<Window> window(const std::string& label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) override;
  void emit(const std::string& event, const Json& payload) override { deliver(std::nullopt, event, payload); }
  void emit_to(const std::string& label, const std::string& event, const Json& payload) override {
    deliver(label, event, payload);
  }
  void emit_to_listeners(const std::string& event, const Json& payload) override {
    std::vector<EventListener> natives;
    {
      std::lock_guard lock(mutex_);
      for (auto& [id, entry] : listeners_) {
        if (entry.first == event) natives.push_back(entry.second);
      }
    }
    for (auto& listener : natives) listener(payload);
  }
  std::uint64_t listen(const std::string& event, EventListener listener) override {
    std::lock_guard lock(mutex_);
    std::uint64_t id = ++next_listener_;
    listeners_[id] = {event, std::move(listener)};
    return id;
  }
  void unlisten(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
  }
  void run_on_main(std::function<void()> task) override { post(std::move(task)); }
  std::uint64_t start_timer(std::chrono::milliseconds delay, std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    std::uint64_t id = ++next_timer_;
    timers_[id] = Timer{timer_now_ + delay, std::move(task)};
    return id;
  }
  void cancel_timer(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    timers_.erase(id);
  }
  bool on_main_thread() override {
    std::lock_guard lock(queue_mutex_);
    return main_set_ && main_id_ == std::this_thread::get_id();
  }
  void exit(int code) override { request_end(code, false); }
  void restart(const std::map<std::string, std::string>& added) override {
    {
      std::lock_guard lock(mutex_);
      if (!end_requested_) restart_environment_ = added;
    }
    request_end(0, true);
  }
  Result<std::vector<Monitor>> monitors() override {
    std::lock_guard lock(mutex_);
    return monitors_;
  }
  Result<std::optional<Monitor>> primary_monitor() override {
    std::lock_guard lock(mutex_);
    if (monitors_.empty()) return std::optional<Monitor>();
    return std::optional<Monitor>(monitors_.front());
  }
  Result<PhysicalPosition> cursor_position() override {
    std::lock_guard lock(mutex_);
    return cursor_;
  }
  bool composited() override {
    std::lock_guard lock(mutex_);
    return composited_;
  }
  Result<std::shared_ptr<Tray>> create_tray(const TraySpec& spec) override;
  std::shared_ptr<Tray> tray(const std::string& id) override;
  void on_menu_event(MenuHandler handler) override {
    std::lock_guard lock(mutex_);
    menu_handlers_.push_back(std::move(handler));
  }
  void on_tray_event(TrayHandler handler) override {
    std::lock_guard lock(mutex_);
    tray_handlers_.push_back(std::move(handler));
  }
  Status register_shortcut(const Shortcut& shortcut) override {
    std::lock_guard lock(mutex_);
    if (!has_plugin(Plugin::GlobalShortcuts)) return std::unexpected(std::string("global-shortcut plugin not installed"));
    if (registered_.contains(shortcut.id())) return std::unexpected(std::string("the shortcut is already registered"));
    if (taken_.contains(shortcut.id())) {
      return std::unexpected(std::string("the shortcut is registered by another application"));
    }
    registered_[shortcut.id()] = shortcut;
    return {};
  }
  Status unregister_shortcut(const Shortcut& shortcut) override {
    std::lock_guard lock(mutex_);
    if (!has_plugin(Plugin::GlobalShortcuts)) return std::unexpected(std::string("global-shortcut plugin not installed"));
    if (registered_.erase(shortcut.id()) == 0) return std::unexpected(std::string("the shortcut is not registered"));
    return {};
  }
  bool is_shortcut_registered(const Shortcut& shortcut) override {
    std::lock_guard lock(mutex_);
    return registered_.contains(shortcut.id());
  }
  Result<std::optional<std::vector<std::string>>> start_urls() override {
    if (!has_plugin(Plugin::DeepLinks)) return std::unexpected(std::string("deep-link plugin not installed"));
    if (auto link = start_link(spec_.args, spec_.context.deep_link_schemes)) {
      return std::optional<std::vector<std::string>>(std::vector{*link});
    }
    return std::optional<std::vector<std::string>>();
  }
  Status write_clipboard_text(const std::string& text) override {
    if (!has_plugin(Plugin::Clipboard)) return std::unexpected(std::string("clipboard plugin not installed"));
    std::lock_guard lock(mutex_);
    clipboard_ = text;
    return {};
  }
  Result<std::string> read_clipboard_text() override {
    if (!has_plugin(Plugin::Clipboard)) return std::unexpected(std::string("clipboard plugin not installed"));
    std::lock_guard lock(mutex_);
    if (!clipboard_) return std::unexpected(std::string("the clipboard holds no text"));
    return *clipboard_;
  }
  std::vector<std::string> args() override { return spec_.args; }

  // --- loop ----------------------------------------------------------------------------------
  void post(std::function<void()> task);

  // Runs `task` on the loop thread and returns once it and everything it queued has run
  // (deterministic), or once it has run (threaded). Before the loop exists it is only queued.
  void settle(std::function<void()> task);
  std::size_t run_until_idle();

  // A task that fails on the loop thread ends the program, as a fatal error there does.
  void run_task(const std::function<void()>& task);
  Status start(RunEventCallback on_run_event, bool threaded);
  int run(RunEventCallback on_run_event);
  bool wait_running();
  void fire_run_event(const RunEvent& event);
  void request_end(int code, bool restart);
  void end_loop(int code);
  std::optional<int> exit_code();
  bool exited();

  // --- single instance -----------------------------------------------------------------------
  static std::mutex& registry_mutex();
  static std::map<std::string, std::weak_ptr<Core>>& registry();

  // Registers this application, or hands the arguments to the one already running.
  void claim_instance();
  void unregister_instance();
  // Drops the program's listeners, handlers, timers and queued tasks (they hold the application).
  void release_program();
  void receive_second_launch(std::vector<std::string> args, std::string cwd, bool wait);

  // --- events --------------------------------------------------------------------------------
  void deliver(const std::optional<std::string>& target, const std::string& event, const Json& payload);
  void fire_window_event(const WindowEvent& event);
  void post_window_event(WindowEventKind kind, const std::string& label);

  // --- windows -------------------------------------------------------------------------------
  std::shared_ptr<WindowData> find(const std::string& label);
  std::optional<Monitor> monitor_of(const WindowData& data) const;
  double scale_of(const WindowData& data) const;
  PhysicalSize outer_of(const WindowData& data) const;
  void set_focused(const std::string& label, bool focused);
  void destroy_window(const std::string& label);
  bool has_plugin(Plugin plugin) const;

  // --- menus ---------------------------------------------------------------------------------
  static MenuItemSpec* find_item(std::vector<MenuItemSpec>& items, const std::string& id);
  static void all_items(std::vector<MenuItemSpec>& items, const std::string& id, std::vector<MenuItemSpec*>& out);

  // Timers run on the harness's own virtual time, moved by Harness::advance_timers.
  struct Timer {
    std::chrono::milliseconds due{0};
    std::function<void()> task;
  };

  // The state below is open to this folder's files (windows, trays, harness); nothing outside
  // the folder includes this header.
  BuildSpec spec_;
  Options options_;
  bool handed_over_ = false;
  bool registered_instance_ = false;

  // Program-visible state.
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<WindowData>> windows_;
  std::uint64_t next_handle_ = 0x1000;
  std::map<std::string, std::vector<Delivered>> page_events_;
  std::vector<Emitted> emitted_;
  std::map<std::uint64_t, std::pair<std::string, EventListener>> listeners_;
  std::uint64_t next_listener_ = 0;
  std::vector<Monitor> monitors_;
  PhysicalPosition cursor_;
  bool composited_ = true;
  std::map<std::string, TraySpec> trays_;
  std::map<std::uint64_t, Timer> timers_;
  std::uint64_t next_timer_ = 0;
  std::chrono::milliseconds timer_now_{0};
  std::vector<MenuHandler> menu_handlers_;
  std::vector<TrayHandler> tray_handlers_;
  std::map<std::uint32_t, Shortcut> registered_;
  std::set<std::uint32_t> taken_;
  std::optional<std::string> clipboard_;
  std::vector<SecondLaunch> second_launches_;
  std::vector<RunEventKind> run_events_;
  bool setup_called_ = false;
  bool end_requested_ = false;
  bool restart_ = false;
  std::map<std::string, std::string> restart_environment_;

  // The loop.
  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  std::thread::id main_id_;
  bool main_set_ = false;
  bool threaded_ = false;
  bool running_ = false;
  bool loop_ended_ = false;
  std::optional<int> exit_code_;
  RunEventCallback on_run_event_;
};

// Asks the window-event listeners, then closes the window unless one of them kept it.
void close_window_now(Core& core, const std::string& label);

}  // namespace shell::headless
