// The in-memory shell: the whole shell port without a display, for tests. Declared windows
// exist with their configuration and geometry, events are recorded per page, shortcuts,
// trays, menus, the clipboard and single-instance hand-over live in memory, and a Harness lets
// a test act as the pages and the operating system would.
//
// Event loop: tasks posted with run_on_main run in order on the loop thread. Two ways to drive
// it: deterministic (Harness::start on the test thread, then Harness::run_until_idle; every
// driver action settles the queue before it returns), or threaded (Runner::run on a thread of
// its own; driver actions wait until their task has run on it).
//
// Single instance: applications built with the single-instance plugin register by context
// identifier in a process-wide table; a later build with the same identifier hands its
// arguments to the running one and reports handed_over().
//
// Thread-safety: Harness, App and Window may be used from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/builder.h"
#include "platform/shell/shell.h"

namespace shell::headless {

class Harness;
class Core;

struct Options {
  // The first monitor is the primary one.
  std::vector<Monitor> monitors = {Monitor{"HEADLESS-1", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0}};
  // Outer size less inner size of a window with decorations (physical pixels).
  PhysicalSize decoration_frame{16, 39};
  PhysicalPosition cursor{};
  // Receives the harness of every application this factory builds, before the build returns.
  std::function<void(std::shared_ptr<Harness>)> on_build;
};

BackendFactory backend_factory(Options options = {});

// An event as a page received it.
struct Delivered {
  std::string event;
  Json payload;
};

// One emit as the program made it; `target` is empty for "all windows".
struct Emitted {
  std::optional<std::string> target;
  std::string event;
  Json payload;
};

// The answer of one command invoked as a page.
class Reply {
 public:
  struct Slot;
  explicit Reply(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  bool ready() const;
  // The answer; "no reply" when none came within a generous real-time limit.
  Result<Json> get() const;
  // How often the handler replied (exactly once is right).
  int count() const;

 private:
  std::shared_ptr<Slot> slot_;
};

// What a window looks like from outside.
struct WindowState {
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool skip_taskbar = false;
  bool always_on_top = false;
  bool ignore_cursor_events = false;
  double opacity = 1.0;
  PhysicalPosition position;  // outer
  PhysicalSize inner;
  std::optional<LogicalSize> min_size;
  double scale_factor = 1.0;
  std::uint64_t handle = 0;
};

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

class Harness {
 public:
  explicit Harness(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  App app() const;
  bool handed_over() const;
  std::vector<Plugin> plugins() const;

  // Deterministic loop: makes the calling thread the loop thread, creates the declared windows
  // and calls the set-up hook. The hook's error is returned (the loop has then ended).
  Status start(RunEventCallback on_run_event = {});
  // Runs queued tasks until none is left; returns how many ran.
  std::size_t run_until_idle();
  // Threaded loop: waits until the set-up hook has returned; false when the loop ended first.
  bool wait_running() const;
  bool setup_called() const;
  bool exited() const;
  std::optional<int> exit_code() const;
  bool restart_requested() const;
  // What a restart adds to the new process's environment.
  std::map<std::string, std::string> restart_environment() const;
  std::vector<RunEventKind> run_events() const;

  // Pages. `invoke` sends a command as the page of window `label` and settles the loop.
  Reply invoke(const std::string& label, const std::string& command, Json args = Json::object());
  // Waits for the answer, running the loop meanwhile when called on the loop thread.
  Result<Json> wait(const Reply& reply);
  std::vector<Delivered> events(const std::string& label) const;
  std::vector<Json> payloads(const std::string& label, const std::string& event) const;
  std::vector<Emitted> emitted() const;
  void clear_events();

  // The operating system. Each action runs its handlers on the loop thread before returning.
  // press/release: false when the shortcut is not registered by this application.
  bool press(const Shortcut& shortcut);
  bool release(const Shortcut& shortcut);
  void set_taken_elsewhere(const Shortcut& shortcut, bool taken = true);
  std::vector<Shortcut> registered_shortcuts() const;
  // A close request (listeners may keep the window); false when there is no such window.
  bool request_close(const std::string& label);
  bool focus(const std::string& label);  // the window comes to the front and gets the focus
  bool blur(const std::string& label);   // the window loses the focus
  bool change_scale(const std::string& label, double scale_factor);
  bool minimize(const std::string& label);
  // A second launch of the program reaching this instance (`args`: program path first).
  void second_launch(std::vector<std::string> args, std::string cwd);
  std::vector<SecondLaunch> second_launches() const;
  // Clicks a menu item of any tray (check items toggle first); false when missing or disabled.
  bool click_menu(const std::string& item_id);
  void tray_event(const std::string& tray_id, const std::string& kind);
  // Moves the shell's timer time forward, running each timer that falls due on the loop, in
  // order of its due time.
  void advance_timers(std::chrono::milliseconds by);
  std::size_t pending_timers() const;
  void request_exit(int code = 0);

  // State.
  std::vector<std::string> window_labels() const;
  std::optional<WindowState> window_state(const std::string& label) const;
  std::optional<std::string> focused_window() const;
  std::vector<std::string> tray_ids() const;
  std::optional<TraySpec> tray_spec(const std::string& id) const;
  std::optional<MenuItemSpec> menu_item(const std::string& item_id) const;
  std::optional<std::string> clipboard() const;
  void set_monitors(std::vector<Monitor> monitors);
  void set_cursor(PhysicalPosition position);
  // Whether a compositing manager draws the screen (Backend::composited); on until set off.
  void set_composited(bool composited);
  std::size_t native_listener_count() const;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace shell::headless
