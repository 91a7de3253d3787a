// The harness of the in-memory shell: a test acts through it as the pages and the operating
// system would; and the factory that builds the backend.
#include "platform/shell/headless/core.h"

namespace shell::headless {

bool Reply::ready() const {
  std::lock_guard lock(slot_->mutex);
  return slot_->answer.has_value();
}

// The predicate is tested before the first sleep, so an answer that came earlier returns at once.
// The result is copied and stays in the slot, so a second call gives the same answer. This blocks
// the calling thread; on the loop thread use Harness::wait, which keeps the queue moving.
Result<Json> Reply::get() const {
  std::unique_lock lock(slot_->mutex);
  if (!slot_->cv.wait_for(lock, kSafetyLimit, [&] { return slot_->answer.has_value(); })) {
    return std::unexpected(std::string("no reply"));
  }
  return *slot_->answer;
}

// Counts every call of the answer function built in Harness::invoke, including later ones whose
// results are dropped. A count of 2 means the command was answered twice.
int Reply::count() const {
  std::lock_guard lock(slot_->mutex);
  return slot_->count;
}

namespace {

class HeadlessRunner final : public Runner {
 public:
  explicit HeadlessRunner(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  // The program's listeners, timers and queued tasks hold the application, which holds them:
  // without the runner they would keep each other alive for the rest of the process.
  ~HeadlessRunner() override { core_->release_program(); }
  bool handed_over() const override { return core_->handed_over_; }
  App app() override { return core_->make_app(); }
  int run(RunEventCallback on_run_event) override { return core_->run(std::move(on_run_event)); }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace

BackendFactory backend_factory(Options options) {
  // The options are captured by value, so one factory can serve several builds, each with its own
  // Core.
  return [options](BuildSpec spec) -> Result<std::unique_ptr<Runner>> {
    if (!spec.states) spec.states = std::make_shared<StateRegistry>();
    auto core = std::make_shared<Core>(std::move(spec), options);
    core->claim_instance();
    // The test receives its harness before the runner is returned, so it can prepare monitors or
    // taken shortcuts before the program runs. Harness and runner share the one core.
    if (options.on_build) options.on_build(std::make_shared<Harness>(core));
    return std::unique_ptr<Runner>(std::make_unique<HeadlessRunner>(core));
  };
}

App Harness::app() const { return core_->make_app(); }
bool Harness::handed_over() const { return core_->handed_over_; }
std::vector<Plugin> Harness::plugins() const { return core_->spec_.plugins; }

// Passing false selects the loop without a thread of its own, and the drain that follows runs what
// set-up queued. The status is kept across the drain so that a failed set-up still reaches the
// test.
Status Harness::start(RunEventCallback on_run_event) {
  if (core_->handed_over_) return std::unexpected(std::string("this instance handed over to the running one"));
  auto status = core_->start(std::move(on_run_event), false);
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

Reply Harness::invoke(const std::string& label, const std::string& command, Json args) {
  auto slot = std::make_shared<Reply::Slot>();
  // The lambda shares ownership of the slot, so a handler may answer after invoke has returned,
  // even if the test has dropped its Reply. The lock is needed because that answer can come from
  // another thread.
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
  // An unknown label is answered here with an error, so the Reply is ready at once with a count of
  // 1 and the command handler never runs.
  if (!window_exists) {
    answer(std::unexpected("no window labelled " + label));
    return Reply(slot);
  }
  CommandRequest request{command, std::move(args), std::nullopt, label, answer};
  // The lookup lock is released by now, because the handler may call back into the core. The
  // lambda is mutable so that it can move the request into the handler.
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
  // Off the loop thread a plain blocking wait is enough. On it, blocking would stop the very tasks
  // that may produce the answer, so the loop below runs them itself.
  if (!core_->on_main_thread()) return reply.get();
  auto deadline = std::chrono::steady_clock::now() + kSafetyLimit;
  while (!reply.ready()) {
    if (run_until_idle() == 0) {
      // The deadline is looked at only when a pass ran no task, so a busy queue is not cut short.
      if (std::chrono::steady_clock::now() > deadline) return std::unexpected(std::string("no reply"));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return reply.get();
}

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
  // The registered shortcut is copied so that the lock can be released before the handler runs.
  // Shortcuts are matched by id(), and the handler receives the registered one, not the argument.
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

// A true result says that the window existed when asked, not that it has closed.
bool Harness::request_close(const std::string& label) {
  {
    std::lock_guard lock(core_->mutex_);
    if (!core_->find(label)) return false;
  }
  core_->settle([core = core_, label] { close_window_now(*core, label); });
  return true;
}

bool Harness::focus(const std::string& label) {
  {
    std::lock_guard lock(core_->mutex_);
    auto data = core_->find(label);
    if (!data) return false;
    // Set before the focus task is settled, so a listener that inspects the window during the
    // focus event finds it shown and restored.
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
    // Stored before the event is sent, so the override is already in place when a listener reacts.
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
    // The pointer leads into the tray's stored menu and is valid only under the lock, so the task
    // below captures the item's id instead.
    for (auto& [id, tray] : core_->trays_) {
      if ((found = Core::find_item(tray.menu, item_id))) break;
    }
    if (!found || !found->enabled || found->kind == MenuItemKind::Separator) return false;
    // A check item flips before the handlers run, so a handler that reads the item sees the new
    // state.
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

// Moves the virtual clock in steps, one timer at a time. From 0 with timers due at 100 and 250,
// advancing by 200 runs the first at 100, leaves the clock at 200 and keeps the second.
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
      auto next = std::min_element(core_->timers_.begin(), core_->timers_.end(),
                                   [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
      if (next == core_->timers_.end() || next->second.due > target) {
        core_->timer_now_ = target;
        return;
      }
      // The clock stands at the timer's own due time while its task runs, so a timer started there
      // counts from that moment and can still fire in this same call.
      core_->timer_now_ = next->second.due;
      task = std::move(next->second.task);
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
  // Only the loop thread may drain the queue. From another thread the request is left for the
  // loop, and this call returns without waiting for the exit.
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
  // The scale is computed into a copy, so the snapshot carries the value in force now and the
  // stored state is left alone.
  WindowState state = data->state;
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

void Harness::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(core_->mutex_);
  core_->monitors_ = std::move(monitors);
}

void Harness::set_cursor(PhysicalPosition position) {
  std::lock_guard lock(core_->mutex_);
  core_->cursor_ = position;
}

void Harness::set_composited(bool composited) {
  std::lock_guard lock(core_->mutex_);
  core_->composited_ = composited;
}

std::size_t Harness::native_listener_count() const {
  std::lock_guard lock(core_->mutex_);
  return core_->listeners_.size();
}

}  // namespace shell::headless
