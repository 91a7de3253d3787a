/*
 * Simulates a desktop shell in memory, so that a program and its test can run in one process
 * without real windows or trays. The factory builds a Core for each program; the runner drives it
 * for the program, the harness for the test. Both work on the same state under mutex_, while
 * window events and simulated input travel as tasks through a queue under queue_mutex_. That queue
 * is served by run() on the thread that calls it, or by run_until_idle() when a test steps the
 * loop itself. start() must come first, since it decides which thread owns the loop.
 */
#include "platform/shell/headless/headless.h"

#include "platform/shell/start_link.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/sys/fatal.h"
#include "platform/sys/log.h"

namespace shell::headless {
namespace {

// A driver waits this long (real time) for the loop thread before it gives up, so a broken
// test fails instead of hanging.
constexpr auto kSafetyLimit = std::chrono::seconds(30);

// Used as the first argument handed to a running instance when the build names no program, so that
// the list keeps the program name in front.
constexpr const char* kDefaultProgram = "Vantorelie";

}  // namespace

// Shared by a Reply and the answer function that Harness::invoke gives to the command handler, so
// either may outlive the other. answer is empty until the first reply and then keeps it; count
// rises with each reply. The mutex guards both.
struct Reply::Slot {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Result<Json>> answer;
  int count = 0;
};

bool Reply::ready() const {
  std::lock_guard lock(slot_->mutex);
  return slot_->answer.has_value();
}

// Turns a wait of more than kSafetyLimit into a "no reply" error. The lock is released while
// waiting, which lets the answering thread fill the slot.
Result<Json> Reply::get() const {
  std::unique_lock lock(slot_->mutex);
  if (!slot_->cv.wait_for(lock, kSafetyLimit, [&] { return slot_->answer.has_value(); })) {
    return std::unexpected(std::string("no reply"));
  }
  return *slot_->answer;
}

int Reply::count() const {
  std::lock_guard lock(slot_->mutex);
  return slot_->count;
}

// Owned jointly by windows_ and by the HeadlessWindow handles. The destroyed flag tells handles
// that outlive the map entry that their window is gone. State and flags are accessed under
// Core::mutex_; config does not change once the window is created, so it is read without the lock.
struct WindowData {
  WindowConfig config;
  WindowState state;
  bool destroyed = false;
  std::optional<double> scale_override;
};

class HeadlessWindow;
class HeadlessTray;

// Two locks have separate duties: mutex_ for what the program can see, queue_mutex_ for the loop.
// No method holds both at once, and program callbacks run with neither held, because they may call
// straight back into Core and std::mutex is not recursive. A Core must be owned by a shared_ptr,
// since make_app() and the handles rely on shared_from_this().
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
  // Reaches native listeners only: unlike emit(), it adds nothing to emitted_ or to the pages'
  // events. The matching listeners are copied under the lock and called after it in order of
  // registration, because ids rise and the map is sorted. One that an earlier listener removes is
  // still called for this event.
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
    // Ids start at 1 and are not reused, so a late unlisten() with an old id removes nothing.
    std::uint64_t id = ++next_listener_;
    listeners_[id] = {event, std::move(listener)};
    return id;
  }
  void unlisten(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
  }
  void run_on_main(std::function<void()> task) override { post(std::move(task)); }
  // The due time is absolute on the virtual clock: with timer_now_ at 200 ms, a delay of 50 ms
  // gives 250 ms. Real time does not bring it closer; Harness::advance_timers does.
  std::uint64_t start_timer(std::chrono::milliseconds delay, std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    std::uint64_t id = ++next_timer_;
    timers_[id] = Timer{timer_now_ + delay, std::move(task)};
    return id;
  }
  // Has no effect on a timer that has already fired, since its entry is erased before its task
  // runs.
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
      // The first request to end wins in request_end(), so the environment of a restart that comes
      // after an exit must not be stored either.
      if (!end_requested_) restart_environment_ = added;
    }
    request_end(0, true);
  }
  Result<std::vector<Monitor>> monitors() override {
    std::lock_guard lock(mutex_);
    return monitors_;
  }
  // The first monitor in the list counts as the primary one, and create_window() and scale_of()
  // rely on the same order. An empty list is a success without a value, not an error.
  Result<std::optional<Monitor>> primary_monitor() override {
    std::lock_guard lock(mutex_);
    if (monitors_.empty()) return std::optional<Monitor>();
    return std::optional<Monitor>(monitors_.front());
  }
  Result<PhysicalPosition> cursor_position() override {
    std::lock_guard lock(mutex_);
    return cursor_;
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
  // The program's own registrations are checked before those marked as taken elsewhere, so a
  // shortcut in both sets reports the first reason. Comparison is by id() alone.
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
  // Gives a list of one link, or a success without a value when the arguments hold none; only a
  // missing plugin is an error. No lock is taken because nothing in this class changes spec_ after
  // the constructor.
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
    // The clipboard is empty only until the first write; writing an empty string still counts as
    // text.
    if (!clipboard_) return std::unexpected(std::string("the clipboard holds no text"));
    return *clipboard_;
  }
  std::vector<std::string> args() override { return spec_.args; }

  // --- loop ----------------------------------------------------------------------------------
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(queue_mutex_);
      // After the end no one takes tasks from the queue any more, so the task is dropped and the
      // caller is not told.
      if (loop_ended_) return;
      queue_.push_back(std::move(task));
    }
    queue_cv_.notify_all();
  }

  // Runs `task` on the loop thread and returns once it and everything it queued has run
  // (deterministic), or once it has run (threaded). Before the loop exists it is only queued.
  void settle(std::function<void()> task) {
    // Waiting on the loop thread would block the thread that has to run the task, so the queue is
    // drained in place. This also works from inside a running task, because no lock is held while
    // tasks run. Tasks queued earlier run first.
    if (on_main_thread()) {
      post(std::move(task));
      run_until_idle();
      return;
    }
    {
      std::lock_guard lock(queue_mutex_);
      // Without a threaded loop, a caller on another thread, or any caller before start(), can
      // only leave the task for the next drain.
      if (!threaded_) {
        if (!loop_ended_) queue_.push_back(std::move(task));
        return;
      }
    }
    // Held by shared_ptr because the wait below may time out while the task is still queued; the
    // task then signals objects that must still exist.
    auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto flag = std::make_shared<bool>(false);
    post([task = std::move(task), done, flag] {
      struct Signal {
        std::shared_ptr<std::pair<std::mutex, std::condition_variable>> done;
        std::shared_ptr<bool> flag;
        // Signalling from a destructor releases the waiting caller even when the task throws. The
        // exception itself travels on to run_task().
        ~Signal() {
          std::lock_guard lock(done->first);
          *flag = true;
          done->second.notify_all();
        }
      } signal{done, flag};
      task();
    });
    std::unique_lock lock(done->first);
    done->second.wait_for(lock, kSafetyLimit, [&] {
      if (*flag) return true;
      std::lock_guard qlock(queue_mutex_);
      return loop_ended_;
    });
  }

  // Takes one task per pass, so tasks queued by other tasks run too, and one that ends the loop
  // stops the drain at once. A single queued task that posts one more gives a result of 2.
  // Harness::wait reads 0 as a sign that it may sleep.
  std::size_t run_until_idle() {
    std::size_t ran = 0;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(queue_mutex_);
        if (loop_ended_ || queue_.empty()) return ran;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      run_task(task);
      ++ran;
    }
  }

  // A task that fails on the loop thread ends the program, as a fatal error there does.
  void run_task(const std::function<void()>& task) {
    try {
      task();
    } catch (const std::exception& e) {
      sys::err_line(std::string("fatal error on the event loop: ") + e.what());
      // Ending the loop directly skips the ExitRequested and Exit events that an ordinary exit
      // fires.
      end_loop(101);
    } catch (...) {
      sys::err_line("fatal error on the event loop: unknown failure");
      end_loop(101);
    }
  }

  // The order matters: the loop thread is recorded, the configured windows are created, set-up
  // runs, Ready fires, and only then does the loop count as running. Set-up can thus look up its
  // windows, and wait_running() gives true only after the Ready callback has returned.
  Status start(RunEventCallback on_run_event, bool threaded) {
    {
      std::lock_guard lock(queue_mutex_);
      // Recorded before set-up so that on_main_thread() is already true there. Otherwise a
      // settle() from set-up in threaded mode would wait for a loop that has not begun to take
      // tasks.
      main_id_ = std::this_thread::get_id();
      main_set_ = true;
      threaded_ = threaded;
      on_run_event_ = std::move(on_run_event);
    }
    for (const auto& config : spec_.context.windows) {
      if (!config.create) continue;
      // A window that cannot be created is logged and skipped; the remaining windows and set-up
      // still go ahead.
      if (auto created = create_window(config); !created) {
        sys::err_line("error while creating window " + config.label + ": " + created.error());
      }
    }
    App app = make_app();
    Status status;
    {
      std::lock_guard lock(mutex_);
      setup_called_ = true;
    }
    if (spec_.setup) {
      try {
        status = spec_.setup(app);
      } catch (const std::exception& e) {
        status = std::unexpected(std::string(e.what()));
      }
    }
    if (!status) {
      sys::err_line("error while running the application: set-up failed: " + status.error());
      // The loop must end before this returns, because run() reads the exit code without testing
      // that there is one. Ready is not fired on this path.
      end_loop(1);
      return status;
    }
    fire_run_event(RunEvent{RunEventKind::Ready, 0});
    {
      std::lock_guard lock(queue_mutex_);
      running_ = true;
    }
    queue_cv_.notify_all();
    return {};
  }

  // Serves the queue on the calling thread until the loop ends. An instance that handed over
  // returns 0 without creating windows or running set-up. The exit code can be dereferenced in
  // both other places because end_loop() sets it together with loop_ended_ under one lock.
  int run(RunEventCallback on_run_event) {
    if (handed_over_) return 0;
    if (!start(std::move(on_run_event), true)) return *exit_code();
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(queue_mutex_);
        queue_cv_.wait(lock, [&] { return loop_ended_ || !queue_.empty(); });
        if (loop_ended_) break;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      run_task(task);
    }
    return *exit_code();
  }

  // Also wakes when the loop ends, so a failed set-up gives false promptly instead of using up the
  // whole limit. Running is never reset, hence the second test for the end.
  bool wait_running() {
    std::unique_lock lock(queue_mutex_);
    queue_cv_.wait_for(lock, kSafetyLimit, [&] { return running_ || loop_ended_; });
    return running_ && !loop_ended_;
  }

  void fire_run_event(const RunEvent& event) {
    RunEventCallback callback;
    {
      std::lock_guard lock(queue_mutex_);
      callback = on_run_event_;
    }
    {
      std::lock_guard lock(mutex_);
      // Recorded before the callback is called, so a callback that reads the harness's run events
      // finds its own event in the list.
      run_events_.push_back(event.kind);
    }
    if (callback) {
      App app = make_app();
      callback(app, event);
    }
  }

  void request_end(int code, bool restart) {
    {
      std::lock_guard lock(mutex_);
      // Only the first exit or restart counts. The flags are set at once, so a test can see that a
      // restart was requested before the events have been fired.
      if (end_requested_) return;
      end_requested_ = true;
      restart_ = restart;
    }
    // Posted so that work already in the queue runs before the end. An exit with code 3 fires
    // ExitRequested and Exit with 3; a restart fires those two and then Restart, with code 0.
    // Tasks that the callbacks leave in the queue are discarded by end_loop().
    post([this, code, restart] {
      fire_run_event(RunEvent{RunEventKind::ExitRequested, code});
      fire_run_event(RunEvent{RunEventKind::Exit, code});
      if (restart) fire_run_event(RunEvent{RunEventKind::Restart, code});
      end_loop(code);
    });
  }

  void end_loop(int code) {
    {
      std::lock_guard lock(queue_mutex_);
      // The first end decides the exit code; later calls change nothing.
      if (loop_ended_) return;
      loop_ended_ = true;
      exit_code_ = code;
      queue_.clear();
    }
    queue_cv_.notify_all();
    // Must come after queue_mutex_ is released. claim_instance() holds the registry lock while
    // exited() takes queue_mutex_, so taking the two in the opposite order here could deadlock.
    unregister_instance();
  }

  std::optional<int> exit_code() {
    std::lock_guard lock(queue_mutex_);
    return exit_code_;
  }
  bool exited() {
    std::lock_guard lock(queue_mutex_);
    return loop_ended_;
  }

  // --- single instance -----------------------------------------------------------------------
  static std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
  }
  static std::map<std::string, std::weak_ptr<Core>>& registry() {
    // One map for the whole process, so programs built side by side in a test can find each other.
    // The weak pointers keep the registry from holding a program alive.
    static std::map<std::string, std::weak_ptr<Core>> r;
    return r;
  }

  // Registers this application, or hands the arguments to the one already running.
  void claim_instance() {
    if (!has_plugin(Plugin::SingleInstance)) return;
    std::shared_ptr<Core> running;
    {
      std::lock_guard lock(registry_mutex());
      // An unknown identifier gets an empty entry here, and locking it gives null just as for a
      // program that is gone. In both cases, and when the other loop has ended, this program takes
      // the slot.
      auto& slot = registry()[spec_.context.identifier];
      running = slot.lock();
      if (running && running->exited()) running.reset();
      if (!running) {
        // weak_from_this() is empty until a shared_ptr owns the Core, so this cannot be done in
        // the constructor; the factory calls it after make_shared.
        slot = weak_from_this();
        registered_instance_ = true;
        return;
      }
    }
    handed_over_ = true;
    // The list is laid out with the program name first: program "app" with the argument "x"
    // becomes {"app", "x"}. It is then posted to the other program without waiting for that
    // program to handle it.
    std::vector<std::string> args{spec_.program.empty() ? kDefaultProgram : spec_.program};
    args.insert(args.end(), spec_.args.begin(), spec_.args.end());
    running->receive_second_launch(std::move(args), spec_.cwd, false);
  }

  void unregister_instance() {
    if (!registered_instance_) return;
    std::lock_guard lock(registry_mutex());
    auto it = registry().find(spec_.context.identifier);
    if (it != registry().end()) {
      auto current = it->second.lock();
      // A newer program may have taken the slot after this loop ended, and its entry must stay.
      // When called from the destructor, this Core's own weak pointer has already expired, so a
      // null result is also treated as removable.
      if (!current || current.get() == this) registry().erase(it);
    }
    registered_instance_ = false;
  }

  // The launch is recorded on the receiving program's loop whether or not it has a second_launch
  // callback. The task holds a shared_ptr to the core, so the core lives until the task has run or
  // been dropped. Waiting is for the harness; a program handing over only posts.
  void receive_second_launch(std::vector<std::string> args, std::string cwd, bool wait) {
    auto task = [self = shared_from_this(), args, cwd] {
      {
        std::lock_guard lock(self->mutex_);
        self->second_launches_.push_back({args, cwd});
      }
      if (self->spec_.second_launch) {
        App app = self->make_app();
        self->spec_.second_launch(app, args, cwd);
      }
    };
    if (wait) {
      settle(std::move(task));
    } else {
      post(std::move(task));
    }
  }

  // --- events --------------------------------------------------------------------------------
  void deliver(const std::optional<std::string>& target, const std::string& event, const Json& payload) {
    std::vector<EventListener> natives;
    {
      std::lock_guard lock(mutex_);
      // Each emission is recorded, even when its target matches no window. With windows "a" and
      // "b" open, emit() adds the event to both pages, while emit_to("a") adds it to the first
      // alone.
      emitted_.push_back({target, event, payload});
      for (auto& [label, data] : windows_) {
        if (data->destroyed) continue;
        if (!target || *target == label) page_events_[label].push_back({event, payload});
      }
      // Native listeners hear broadcasts, not events aimed at one label. They are called below on
      // the emitting thread, after the lock is released.
      if (!target) {
        for (auto& [id, entry] : listeners_) {
          if (entry.first == event) natives.push_back(entry.second);
        }
      }
    }
    for (auto& listener : natives) listener(payload);
  }

  void fire_window_event(const WindowEvent& event) {
    // The listeners run in place on the calling thread, one after the other, which lets
    // close_now() read their verdict as soon as this returns. Code that must not call them
    // directly uses post_window_event().
    std::vector<WindowEventListener> listeners = spec_.window_listeners;
    App app = make_app();
    for (auto& listener : listeners) listener(app, event);
  }

  void post_window_event(WindowEventKind kind, const std::string& label) {
    post([self = shared_from_this(), kind, label] { self->fire_window_event(WindowEvent{kind, label}); });
  }

  // --- windows -------------------------------------------------------------------------------
  std::shared_ptr<WindowData> find(const std::string& label) {
    // The caller must hold mutex_. The shared_ptr keeps the data alive after the lock is released,
    // but its fields may be touched only under it.
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second->destroyed) return nullptr;
    return it->second;
  }

  // The monitor is the one that holds the centre of the outer frame. A window at x 1900 that is
  // 100 wide has its centre at 1950, so it belongs to a monitor starting at 1920. The right and
  // bottom edges are exclusive, so adjoining monitors do not both match, and 64-bit sums avoid
  // overflow. The caller must hold mutex_.
  std::optional<Monitor> monitor_of(const WindowData& data) const {
    PhysicalSize outer = outer_of(data);
    std::int64_t cx = data.state.position.x + static_cast<std::int64_t>(outer.width) / 2;
    std::int64_t cy = data.state.position.y + static_cast<std::int64_t>(outer.height) / 2;
    for (const auto& m : monitors_) {
      if (cx >= m.position.x && cx < m.position.x + static_cast<std::int64_t>(m.size.width) &&
          cy >= m.position.y && cy < m.position.y + static_cast<std::int64_t>(m.size.height)) {
        return m;
      }
    }
    return std::nullopt;
  }

  // An override from the harness comes first, then the monitor under the window, then the first
  // monitor for a window that lies off all of them, and 1.0 when there are none. Takes no lock;
  // the caller holds mutex_.
  double scale_of(const WindowData& data) const {
    if (data.scale_override) return *data.scale_override;
    if (auto m = monitor_of(data)) return m->scale_factor;
    return monitors_.empty() ? 1.0 : monitors_.front().scale_factor;
  }

  // The decoration frame is the total added to each dimension, not the width of one border: an
  // inner width of 800 with a frame width of 16 gives 816.
  PhysicalSize outer_of(const WindowData& data) const {
    if (!data.config.decorations) return data.state.inner;
    return {data.state.inner.width + options_.decoration_frame.width,
            data.state.inner.height + options_.decoration_frame.height};
  }

  // Keeps at most one window focused and reports real changes only. Focusing "a" while "b" has the
  // focus queues Blurred for "b" and then Focused for "a"; focusing "a" again queues nothing. The
  // events are posted after the lock is released.
  void set_focused(const std::string& label, bool focused) {
    std::vector<std::pair<WindowEventKind, std::string>> events;
    {
      std::lock_guard lock(mutex_);
      auto data = find(label);
      if (!data) return;
      if (focused) {
        for (auto& [other, od] : windows_) {
          if (other != label && !od->destroyed && od->state.focused) {
            od->state.focused = false;
            events.push_back({WindowEventKind::Blurred, other});
          }
        }
        if (!data->state.focused) {
          data->state.focused = true;
          events.push_back({WindowEventKind::Focused, label});
        }
      } else if (data->state.focused) {
        data->state.focused = false;
        events.push_back({WindowEventKind::Blurred, label});
      }
    }
    for (auto& [kind, l] : events) post_window_event(kind, l);
  }

  void destroy_window(const std::string& label) {
    bool was_focused = false;
    {
      std::lock_guard lock(mutex_);
      auto data = find(label);
      if (!data) return;
      was_focused = data->state.focused;
      // Handles share this data, so the flag makes their later calls fail although the map entry
      // is gone. Erasing the entry frees the label for a new window, and the page's recorded
      // events go with it.
      data->destroyed = true;
      data->state.focused = false;
      data->state.visible = false;
      windows_.erase(label);
      page_events_.erase(label);
    }
    if (was_focused) post_window_event(WindowEventKind::Blurred, label);
    post_window_event(WindowEventKind::Destroyed, label);
  }

  bool has_plugin(Plugin plugin) const {
    return std::find(spec_.plugins.begin(), spec_.plugins.end(), plugin) != spec_.plugins.end();
  }

  // --- menus ---------------------------------------------------------------------------------
  static MenuItemSpec* find_item(std::vector<MenuItemSpec>& items, const std::string& id) {
    // Searches depth first and returns the first match. The pointer leads into the menu itself, so
    // it holds only under mutex_ and until the menu is changed.
    for (auto& item : items) {
      if (item.id == id) return &item;
      if (auto* child = find_item(item.children, id)) return child;
    }
    return nullptr;
  }
  // Collects each item with the id at every depth, so the tray's setters can update duplicates
  // together, where find_item() stops at the first.
  static void all_items(std::vector<MenuItemSpec>& items, const std::string& id, std::vector<MenuItemSpec*>& out) {
    for (auto& item : items) {
      if (item.id == id) out.push_back(&item);
      all_items(item.children, id, out);
    }
  }

  // Timers run on the harness's own virtual time, moved by Harness::advance_timers.
  struct Timer {
    std::chrono::milliseconds due{0};
    std::function<void()> task;
  };

  friend class Harness;
  friend class HeadlessWindow;
  friend class HeadlessTray;

  BuildSpec spec_;
  Options options_;
  // Set by claim_instance() before the factory hands out a harness or runner, and not changed
  // afterwards, which is why it is read without a lock.
  bool handed_over_ = false;
  bool registered_instance_ = false;

  // Program-visible state.
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<WindowData>> windows_;
  // Raised before use, so the first window gets 0x1001. Zero is kept for native_handle() on a
  // destroyed window.
  std::uint64_t next_handle_ = 0x1000;
  std::map<std::string, std::vector<Delivered>> page_events_;
  std::vector<Emitted> emitted_;
  std::map<std::uint64_t, std::pair<std::string, EventListener>> listeners_;
  std::uint64_t next_listener_ = 0;
  std::vector<Monitor> monitors_;
  PhysicalPosition cursor_;
  // Holds the tray data itself; the HeadlessTray handles keep just the id and look it up here.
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
  // Has a value exactly when loop_ended_ is true.
  std::optional<int> exit_code_;
  RunEventCallback on_run_event_;
};

Core::~Core() { unregister_instance(); }

// --- windows -------------------------------------------------------------------------------------

class HeadlessWindow final : public Window {
 public:
  // label_ is read through the member data_, since the parameter has been moved from. This works
  // because data_ is declared before label_ and so is initialised first.
  HeadlessWindow(std::shared_ptr<Core> core, std::shared_ptr<WindowData> data)
      : core_(std::move(core)), data_(std::move(data)), label_(data_->config.label) {}

  const std::string& label() const override { return label_; }

  Status show() override {
    return change([](WindowData& d) { d.state.visible = true; });
  }
  Status hide() override {
    bool was_focused = false;
    auto status = change([&](WindowData& d) {
      d.state.visible = false;
      was_focused = d.state.focused;
    });
    // The focus is given up after change() has returned, because set_focused() takes the same
    // lock. A hidden window thus sends Blurred if it had the focus.
    if (status && was_focused) core_->set_focused(label_, false);
    return status;
  }
  Status set_focus() override {
    // The empty change only tests that the window still exists. Focusing does not show or restore
    // the window, which Harness::focus does as well.
    if (auto status = change([](WindowData&) {}); !status) return status;
    core_->set_focused(label_, true);
    return {};
  }
  Result<bool> is_visible() override {
    return read<bool>([](const WindowData& d) { return d.state.visible; });
  }
  Result<bool> is_focused() override {
    return read<bool>([](const WindowData& d) { return d.state.focused; });
  }
  Result<bool> is_minimized() override {
    return read<bool>([](const WindowData& d) { return d.state.minimized; });
  }
  Status unminimize() override {
    return change([](WindowData& d) { d.state.minimized = false; });
  }
  Result<PhysicalSize> inner_size() override {
    return read<PhysicalSize>([](const WindowData& d) { return d.state.inner; });
  }
  Result<PhysicalSize> outer_size() override {
    return read<PhysicalSize>([&](const WindowData& d) { return core_->outer_of(d); });
  }
  Result<PhysicalPosition> outer_position() override {
    return read<PhysicalPosition>([](const WindowData& d) { return d.state.position; });
  }
  Status set_size(LogicalSize size) override {
    // Written as a negated comparison so that NaN is refused along with negative sizes. An
    // accepted size is scaled: 800 by 600 at a scale of 1.25 becomes 1000 by 750 physical pixels.
    if (!(size.width >= 0) || !(size.height >= 0)) return std::unexpected(std::string("invalid window size"));
    return change([&](WindowData& d) {
      double scale = core_->scale_of(d);
      d.state.inner = {static_cast<std::uint32_t>(std::lround(size.width * scale)),
                       static_cast<std::uint32_t>(std::lround(size.height * scale))};
    });
  }
  Status set_physical_size(PhysicalSize size) override {
    return change([&](WindowData& d) { d.state.inner = size; });
  }
  // The minimum is only recorded; the two size setters do not clamp to it.
  Status set_min_size(std::optional<LogicalSize> size) override {
    return change([&](WindowData& d) { d.state.min_size = size; });
  }
  Status set_position(PhysicalPosition position) override {
    return change([&](WindowData& d) { d.state.position = position; });
  }
  Result<double> scale_factor() override {
    return read<double>([&](const WindowData& d) { return core_->scale_of(d); });
  }
  Result<std::optional<Monitor>> current_monitor() override {
    return read<std::optional<Monitor>>([&](const WindowData& d) { return core_->monitor_of(d); });
  }
  Status set_skip_taskbar(bool skip) override {
    return change([&](WindowData& d) { d.state.skip_taskbar = skip; });
  }
  Status set_always_on_top(bool on) override {
    return change([&](WindowData& d) { d.state.always_on_top = on; });
  }
  Status set_ignore_cursor_events(bool ignore) override {
    return change([&](WindowData& d) { d.state.ignore_cursor_events = ignore; });
  }
  // Success means that the request was queued. The listeners are asked later on the loop and may
  // still keep the window.
  Status close() override {
    if (auto status = change([](WindowData&) {}); !status) return status;
    core_->post([core = core_, label = label_] { close_now(*core, label); });
    return {};
  }
  // Takes effect at once and asks no one: CloseRequested is not fired, and only the resulting
  // Blurred and Destroyed events go through the queue.
  Status destroy() override {
    if (auto status = change([](WindowData&) {}); !status) return status;
    core_->destroy_window(label_);
    return {};
  }
  std::uint64_t native_handle() override {
    std::lock_guard lock(core_->mutex_);
    return data_->destroyed ? 0 : data_->state.handle;
  }
  const WindowConfig& config() const override { return data_->config; }

  // Asks the listeners, then closes unless one of them kept the window.
  static void close_now(Core& core, const std::string& label) {
    {
      // Checked again because the window may have been destroyed while this task waited in the
      // queue.
      std::lock_guard lock(core.mutex_);
      if (!core.find(label)) return;
    }
    WindowEvent event{WindowEventKind::CloseRequested, label};
    // The event reaches the listeners as const, so the shared bool is their way to answer. If a
    // listener destroys the window itself, destroy_window() below finds nothing and does nothing.
    event.prevent_close = std::make_shared<bool>(false);
    core.fire_window_event(event);
    if (!*event.prevent_close) core.destroy_window(label);
  }

 private:
  // The function runs while mutex_ is held, so it must not call a Core method that locks it.
  // outer_of(), scale_of() and monitor_of() take no lock and can be used. The same holds for
  // read().
  template <typename Fn>
  Status change(Fn&& fn) {
    std::lock_guard lock(core_->mutex_);
    if (data_->destroyed) return std::unexpected(std::string("the window was destroyed: " + label_));
    fn(*data_);
    return {};
  }
  template <typename T, typename Fn>
  Result<T> read(Fn&& fn) {
    std::lock_guard lock(core_->mutex_);
    if (data_->destroyed) return std::unexpected(std::string("the window was destroyed: " + label_));
    return fn(*data_);
  }

  std::shared_ptr<Core> core_;
  std::shared_ptr<WindowData> data_;
  std::string label_;
};

// Each call makes a new handle over the same data, so two handles to one window should be compared
// by label, not by pointer.
std::shared_ptr<Window> Core::window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto data = find(label);
  if (!data) return nullptr;
  return std::make_shared<HeadlessWindow>(shared_from_this(), data);
}

std::vector<std::shared_ptr<Window>> Core::windows() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Window>> out;
  for (auto& [label, data] : windows_) {
    if (!data->destroyed) out.push_back(std::make_shared<HeadlessWindow>(shared_from_this(), data));
  }
  return out;
}

// Builds the window's data completely before putting it into the map, and fires no event. A label
// is refused while a live window has it and can be used again after that window is destroyed.
Result<std::shared_ptr<Window>> Core::create_window(const WindowConfig& config) {
  std::shared_ptr<WindowData> data;
  {
    std::lock_guard lock(mutex_);
    if (handed_over_) return std::unexpected(std::string("this instance handed over to the running one"));
    if (config.label.empty()) return std::unexpected(std::string("a window needs a label"));
    if (find(config.label)) return std::unexpected(std::string("a window labelled " + config.label + " exists"));
    data = std::make_shared<WindowData>();
    data->config = config;
    data->state.visible = config.visible;
    data->state.skip_taskbar = config.skip_taskbar;
    data->state.always_on_top = config.always_on_top;
    data->state.handle = ++next_handle_;
    Monitor primary = monitors_.empty() ? Monitor{} : monitors_.front();
    double scale = monitors_.empty() ? 1.0 : primary.scale_factor;
    // The configured size is logical and is scaled by the first monitor, since the window has no
    // position yet that could select another.
    data->state.inner = {static_cast<std::uint32_t>(std::lround(config.width * scale)),
                         static_cast<std::uint32_t>(std::lround(config.height * scale))};
    if (config.min_width || config.min_height) {
      // If only one of the two minimums is configured, the other becomes 0.
      data->state.min_size = LogicalSize{config.min_width.value_or(0), config.min_height.value_or(0)};
    }
    PhysicalSize outer = outer_of(*data);
    PhysicalPosition pos = primary.work_position;
    if (config.center) {
      // Signed arithmetic lets a window larger than the work area start before its edge. A width
      // of 1000 in 1920 moves x by 460; a width of 2200 moves it by -140.
      pos.x += (static_cast<std::int32_t>(primary.work_size.width) - static_cast<std::int32_t>(outer.width)) / 2;
      pos.y += (static_cast<std::int32_t>(primary.work_size.height) - static_cast<std::int32_t>(outer.height)) / 2;
    }
    data->state.position = pos;
    windows_[config.label] = data;
  }
  return std::shared_ptr<Window>(std::make_shared<HeadlessWindow>(shared_from_this(), data));
}

// --- tray ----------------------------------------------------------------------------------------

class HeadlessTray final : public Tray {
 public:
  HeadlessTray(std::shared_ptr<Core> core, std::string id) : core_(std::move(core)), id_(std::move(id)) {}
  const std::string& id() const override { return id_; }
  Status set_tooltip(const std::string& text) override {
    return change([&](TraySpec& t) { t.tooltip = text; });
  }
  Status set_title(const std::string& text) override {
    return change([&](TraySpec& t) { t.title = text; });
  }
  Status set_icon(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) override {
    // Four bytes per pixel are required, so a 32 by 32 icon needs 4096. The cast makes the product
    // a size_t instead of a 32-bit value.
    if (rgba.size() != static_cast<std::size_t>(width) * height * 4) {
      return std::unexpected(std::string("the picture's size does not match its pixels"));
    }
    return change([&](TraySpec& t) {
      t.icon_rgba = rgba;
      t.icon_width = width;
      t.icon_height = height;
    });
  }
  Status set_menu(const std::vector<MenuItemSpec>& menu) override {
    return change([&](TraySpec& t) { t.menu = menu; });
  }
  // Lists the top level only; items inside submenus are left out.
  Result<std::vector<std::string>> menu_item_ids() override {
    std::vector<std::string> ids;
    auto listed = change([&](TraySpec& t) {
      for (const auto& i : t.menu) ids.push_back(i.id);
    });
    if (!listed) return std::unexpected(listed.error());
    return ids;
  }
  Status insert_item(std::size_t position, const MenuItemSpec& item) override {
    bool placed = false;
    auto changed = change([&](TraySpec& t) {
      // A position equal to the menu's size appends. The placed flag separates a bad position from
      // a missing tray, whose error comes from change().
      if (position > t.menu.size()) return;
      t.menu.insert(t.menu.begin() + static_cast<std::ptrdiff_t>(position), item);
      placed = true;
    });
    if (changed && !placed) return std::unexpected(std::string("menu position out of range"));
    return changed;
  }
  Status remove_item(const std::string& item_id) override {
    bool removed = false;
    auto changed = change([&](TraySpec& t) {
      // Removes the first match at the top level. Unlike the item setters, it does not look inside
      // submenus.
      auto it = std::find_if(t.menu.begin(), t.menu.end(), [&](const MenuItemSpec& i) { return i.id == item_id; });
      if (it == t.menu.end()) return;
      t.menu.erase(it);
      removed = true;
    });
    if (changed && !removed) return std::unexpected(std::string("no menu item " + item_id));
    return changed;
  }
  Status set_item_text(const std::string& item_id, const std::string& text) override {
    return item(item_id, [&](MenuItemSpec& i) { i.text = text; });
  }
  Status set_item_enabled(const std::string& item_id, bool enabled) override {
    return item(item_id, [&](MenuItemSpec& i) { i.enabled = enabled; });
  }
  Status set_item_checked(const std::string& item_id, bool checked) override {
    return item(item_id, [&](MenuItemSpec& i) { i.checked = checked; });
  }

 private:
  // The tray is looked up by id on each call, so an older handle acts on the new tray after
  // create_tray() has replaced the one with that id.
  template <typename Fn>
  Status change(Fn&& fn) {
    std::lock_guard lock(core_->mutex_);
    auto it = core_->trays_.find(id_);
    if (it == core_->trays_.end()) return std::unexpected(std::string("no tray icon " + id_));
    fn(it->second);
    return {};
  }
  template <typename Fn>
  Status item(const std::string& item_id, Fn&& fn) {
    std::lock_guard lock(core_->mutex_);
    auto it = core_->trays_.find(id_);
    if (it == core_->trays_.end()) return std::unexpected(std::string("no tray icon " + id_));
    std::vector<MenuItemSpec*> found;
    Core::all_items(it->second.menu, item_id, found);
    if (found.empty()) return std::unexpected(std::string("no menu item " + item_id));
    // Only fields of the items are changed here, so the collected pointers stay valid through the
    // loop; adding or removing items would break them.
    for (auto* each : found) fn(*each);
    return {};
  }

  std::shared_ptr<Core> core_;
  std::string id_;
};

Result<std::shared_ptr<Tray>> Core::create_tray(const TraySpec& spec) {
  {
    std::lock_guard lock(mutex_);
    if (handed_over_) return std::unexpected(std::string("this instance handed over to the running one"));
    trays_[spec.id] = spec;
  }
  return std::shared_ptr<Tray>(std::make_shared<HeadlessTray>(shared_from_this(), spec.id));
}

std::shared_ptr<Tray> Core::tray(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    if (!trays_.contains(id)) return nullptr;
  }
  return std::make_shared<HeadlessTray>(shared_from_this(), id);
}

// --- runner and factory --------------------------------------------------------------------------

namespace {

class HeadlessRunner final : public Runner {
 public:
  explicit HeadlessRunner(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  bool handed_over() const override { return core_->handed_over_; }
  App app() override { return core_->make_app(); }
  int run(RunEventCallback on_run_event) override { return core_->run(std::move(on_run_event)); }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace

BackendFactory backend_factory(Options options) {
  return [options](BuildSpec spec) -> Result<std::unique_ptr<Runner>> {
    // The state registry must exist before the Core is made, because every App from make_app()
    // shares it.
    if (!spec.states) spec.states = std::make_shared<StateRegistry>();
    auto core = std::make_shared<Core>(std::move(spec), options);
    core->claim_instance();
    // Called for an instance that handed over as well, so a test can examine both sides of a
    // second launch.
    if (options.on_build) options.on_build(std::make_shared<Harness>(core));
    return std::unique_ptr<Runner>(std::make_unique<HeadlessRunner>(core));
  };
}

// --- harness -------------------------------------------------------------------------------------

App Harness::app() const { return core_->make_app(); }
bool Harness::handed_over() const { return core_->handed_over_; }
std::vector<Plugin> Harness::plugins() const { return core_->spec_.plugins; }

Status Harness::start(RunEventCallback on_run_event) {
  if (core_->handed_over_) return std::unexpected(std::string("this instance handed over to the running one"));
  auto status = core_->start(std::move(on_run_event), false);
  // Runs what was queued before the start and during set-up. After a failed set-up the loop has
  // ended, so this runs nothing.
  run_until_idle();
  return status;
}

std::size_t Harness::run_until_idle() { return core_->run_until_idle(); }
bool Harness::wait_running() const { return core_->wait_running(); }

bool Harness::setup_called() const {
  std::lock_guard lock(core_->mutex_);
  return core_->setup_called_;
}
bool Harness::exited() const { return core_->exited(); }
std::optional<int> Harness::exit_code() const { return core_->exit_code(); }
bool Harness::restart_requested() const {
  std::lock_guard lock(core_->mutex_);
  return core_->restart_;
}
std::map<std::string, std::string> Harness::restart_environment() const {
  std::lock_guard lock(core_->mutex_);
  return core_->restart_environment_;
}
std::vector<RunEventKind> Harness::run_events() const {
  std::lock_guard lock(core_->mutex_);
  return core_->run_events_;
}

// Settling runs the handler but does not promise an answer: a handler may keep the request and
// reply later. Use wait() for that, or count() to detect more than one reply.
Reply Harness::invoke(const std::string& label, const std::string& command, Json args) {
  auto slot = std::make_shared<Reply::Slot>();
  auto answer = [slot](Result<Json> result) {
    std::lock_guard lock(slot->mutex);
    ++slot->count;
    if (!slot->answer) slot->answer = std::move(result);
    slot->cv.notify_all();
  };
  bool window_exists;
  {
    std::lock_guard lock(core_->mutex_);
    window_exists = core_->find(label) != nullptr;
  }
  if (!window_exists) {
    answer(std::unexpected("no window labelled " + label));
    return Reply(slot);
  }
  CommandRequest request{command, std::move(args), std::nullopt, label, answer};
  core_->settle([core = core_, request = std::move(request)]() mutable {
    if (!core->spec_.command_handler) {
      request.reply(std::unexpected("Command " + request.name + " not found"));
      return;
    }
    App app = core->make_app();
    core->spec_.command_handler(app, std::move(request));
  });
  return Reply(slot);
}

Result<Json> Harness::wait(const Reply& reply) {
  if (!core_->on_main_thread()) return reply.get();
  auto deadline = std::chrono::steady_clock::now() + kSafetyLimit;
  while (!reply.ready()) {
    // Pumping does not move the virtual clock, so an answer that depends on a timer needs
    // advance_timers() first. The short sleep gives other threads time to answer.
    if (run_until_idle() == 0) {
      if (std::chrono::steady_clock::now() > deadline) return std::unexpected(std::string("no reply"));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return reply.get();
}

// A label without a live window gives an empty list, because destroying a window erases its
// events.
std::vector<Delivered> Harness::events(const std::string& label) const {
  std::lock_guard lock(core_->mutex_);
  auto it = core_->page_events_.find(label);
  return it == core_->page_events_.end() ? std::vector<Delivered>{} : it->second;
}

std::vector<Json> Harness::payloads(const std::string& label, const std::string& event) const {
  std::vector<Json> out;
  for (auto& d : events(label)) {
    if (d.event == event) out.push_back(d.payload);
  }
  return out;
}

std::vector<Emitted> Harness::emitted() const {
  std::lock_guard lock(core_->mutex_);
  return core_->emitted_;
}

void Harness::clear_events() {
  std::lock_guard lock(core_->mutex_);
  core_->emitted_.clear();
  core_->page_events_.clear();
}

namespace {

// A registered shortcut's press or release reaches the handler on the loop, as the OS delivers it.
bool deliver_shortcut(const std::shared_ptr<Core>& core, const Shortcut& shortcut, ShortcutState state) {
  std::optional<Shortcut> registered;
  {
    std::lock_guard lock(core->mutex_);
    auto it = core->registered_.find(shortcut.id());
    if (it != core->registered_.end()) registered = it->second;
  }
  if (!registered) return false;
  core->settle([core, sc = *registered, state] {
    if (!core->spec_.shortcut_handler) return;
    App app = core->make_app();
    core->spec_.shortcut_handler(app, sc, ShortcutEvent{sc.id(), state});
  });
  return true;
}

}  // namespace

bool Harness::press(const Shortcut& shortcut) { return deliver_shortcut(core_, shortcut, ShortcutState::Pressed); }

bool Harness::release(const Shortcut& shortcut) { return deliver_shortcut(core_, shortcut, ShortcutState::Released); }

// Affects later registrations only; a shortcut the program already holds stays registered.
void Harness::set_taken_elsewhere(const Shortcut& shortcut, bool taken) {
  std::lock_guard lock(core_->mutex_);
  if (taken) {
    core_->taken_.insert(shortcut.id());
  } else {
    core_->taken_.erase(shortcut.id());
  }
}

std::vector<Shortcut> Harness::registered_shortcuts() const {
  std::lock_guard lock(core_->mutex_);
  std::vector<Shortcut> out;
  for (auto& [id, sc] : core_->registered_) out.push_back(sc);
  return out;
}

// Takes the same path as the program's own close(), so listeners can keep the window; true means
// only that the window was found.
bool Harness::request_close(const std::string& label) {
  {
    std::lock_guard lock(core_->mutex_);
    if (!core_->find(label)) return false;
  }
  core_->settle([core = core_, label] { HeadlessWindow::close_now(*core, label); });
  return true;
}

bool Harness::focus(const std::string& label) {
  {
    std::lock_guard lock(core_->mutex_);
    auto data = core_->find(label);
    if (!data) return false;
    data->state.visible = true;
    data->state.minimized = false;
  }
  core_->settle([core = core_, label] { core->set_focused(label, true); });
  return true;
}

bool Harness::blur(const std::string& label) {
  {
    std::lock_guard lock(core_->mutex_);
    if (!core_->find(label)) return false;
  }
  core_->settle([core = core_, label] { core->set_focused(label, false); });
  return true;
}

bool Harness::change_scale(const std::string& label, double scale_factor) {
  {
    std::lock_guard lock(core_->mutex_);
    auto data = core_->find(label);
    if (!data) return false;
    // The override lasts for the life of the window and outranks its monitor. The inner size is
    // left as it was.
    data->scale_override = scale_factor;
  }
  core_->settle([core = core_, label, scale_factor] {
    WindowEvent event{WindowEventKind::ScaleFactorChanged, label};
    event.scale_factor = scale_factor;
    core->fire_window_event(event);
  });
  return true;
}

bool Harness::minimize(const std::string& label) {
  {
    std::lock_guard lock(core_->mutex_);
    auto data = core_->find(label);
    if (!data) return false;
    data->state.minimized = true;
  }
  core_->settle([core = core_, label] { core->set_focused(label, false); });
  return true;
}

void Harness::second_launch(std::vector<std::string> args, std::string cwd) {
  core_->receive_second_launch(std::move(args), std::move(cwd), true);
}

std::vector<SecondLaunch> Harness::second_launches() const {
  std::lock_guard lock(core_->mutex_);
  return core_->second_launches_;
}

bool Harness::click_menu(const std::string& item_id) {
  {
    std::lock_guard lock(core_->mutex_);
    MenuItemSpec* found = nullptr;
    for (auto& [id, tray] : core_->trays_) {
      if ((found = Core::find_item(tray.menu, item_id))) break;
    }
    // A disabled item or a separator cannot be clicked, and then no handler runs. If several trays
    // hold the id, the first tray in id order decides.
    if (!found || !found->enabled || found->kind == MenuItemKind::Separator) return false;
    if (found->kind == MenuItemKind::Check) found->checked = !found->checked;
  }
  core_->settle([core = core_, item_id] {
    std::vector<MenuHandler> handlers;
    {
      std::lock_guard lock(core->mutex_);
      handlers = core->menu_handlers_;
    }
    App app = core->make_app();
    for (auto& handler : handlers) handler(app, item_id);
  });
  return true;
}

void Harness::advance_timers(std::chrono::milliseconds by) {
  std::chrono::milliseconds target;
  {
    std::lock_guard lock(core_->mutex_);
    target = core_->timer_now_ + by;
  }
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(core_->mutex_);
      // Timers with the same due time fire in the order they were started, because min_element
      // returns the first of equals and the map is sorted by rising id.
      auto next = std::min_element(core_->timers_.begin(), core_->timers_.end(),
                                   [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
      if (next == core_->timers_.end() || next->second.due > target) {
        core_->timer_now_ = target;
        return;
      }
      core_->timer_now_ = next->second.due;
      task = std::move(next->second.task);
      // Erased before the task runs, so pending_timers() no longer counts it and the task is free
      // to start or cancel other timers.
      core_->timers_.erase(next);
    }
    core_->settle(std::move(task));
  }
}

std::size_t Harness::pending_timers() const {
  std::lock_guard lock(core_->mutex_);
  return core_->timers_.size();
}

void Harness::tray_event(const std::string& tray_id, const std::string& kind) {
  core_->settle([core = core_, tray_id, kind] {
    std::vector<TrayHandler> handlers;
    {
      std::lock_guard lock(core->mutex_);
      handlers = core->tray_handlers_;
    }
    App app = core->make_app();
    for (auto& handler : handlers) handler(app, tray_id, kind);
  });
}

void Harness::request_exit(int code) {
  core_->exit(code);
  if (core_->on_main_thread()) run_until_idle();
}

std::vector<std::string> Harness::window_labels() const {
  std::lock_guard lock(core_->mutex_);
  std::vector<std::string> out;
  for (auto& [label, data] : core_->windows_) out.push_back(label);
  return out;
}

std::optional<WindowState> Harness::window_state(const std::string& label) const {
  std::lock_guard lock(core_->mutex_);
  auto data = core_->find(label);
  if (!data) return std::nullopt;
  WindowState state = data->state;
  // The stored state has no maintained scale, so it is worked out here for the copy that is
  // returned.
  state.scale_factor = core_->scale_of(*data);
  return state;
}

std::optional<std::string> Harness::focused_window() const {
  std::lock_guard lock(core_->mutex_);
  for (auto& [label, data] : core_->windows_) {
    if (data->state.focused) return label;
  }
  return std::nullopt;
}

std::vector<std::string> Harness::tray_ids() const {
  std::lock_guard lock(core_->mutex_);
  std::vector<std::string> out;
  for (auto& [id, spec] : core_->trays_) out.push_back(id);
  return out;
}

std::optional<TraySpec> Harness::tray_spec(const std::string& id) const {
  std::lock_guard lock(core_->mutex_);
  auto it = core_->trays_.find(id);
  if (it == core_->trays_.end()) return std::nullopt;
  return it->second;
}

std::optional<MenuItemSpec> Harness::menu_item(const std::string& item_id) const {
  std::lock_guard lock(core_->mutex_);
  for (auto& [id, tray] : core_->trays_) {
    if (auto* found = Core::find_item(tray.menu, item_id)) return *found;
  }
  return std::nullopt;
}

std::optional<std::string> Harness::clipboard() const {
  std::lock_guard lock(core_->mutex_);
  return core_->clipboard_;
}

// No event is fired and no window moves, but scale_of() and monitor_of() use the new list from the
// next call on.
void Harness::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(core_->mutex_);
  core_->monitors_ = std::move(monitors);
}

void Harness::set_cursor(PhysicalPosition position) {
  std::lock_guard lock(core_->mutex_);
  core_->cursor_ = position;
}

// Counts registrations that unlisten() has not yet removed, so a test can check that the program
// gives its listeners back.
std::size_t Harness::native_listener_count() const {
  std::lock_guard lock(core_->mutex_);
  return core_->listeners_.size();
}

}  // namespace shell::headless
