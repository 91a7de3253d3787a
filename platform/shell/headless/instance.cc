// Single instance of the in-memory shell: a process-wide table by context identifier; a later
// build with the same identifier hands its arguments to the running one.
#include "platform/shell/headless/core.h"

namespace shell::headless {

namespace {

constexpr const char* kDefaultProgram = "Vantorelie";

}  // namespace

Core::~Core() { unregister_instance(); }

// Never destroyed: an application may outlive the static destructors at process exit (a thread
// still holding it), and its destructor unregisters it here.
std::mutex& Core::registry_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::map<std::string, std::weak_ptr<Core>>& Core::registry() {
  static auto* r = new std::map<std::string, std::weak_ptr<Core>>;
  return *r;
}

void Core::claim_instance() {
  if (!has_plugin(Plugin::SingleInstance)) return;
  std::shared_ptr<Core> running;
  {
    std::lock_guard lock(registry_mutex());
    auto& slot = registry()[spec_.context.identifier];
    running = slot.lock();
    if (running && running->exited()) running.reset();
    if (!running) {
      slot = weak_from_this();
      registered_instance_ = true;
      return;
    }
  }
  handed_over_ = true;
  std::vector<std::string> args{spec_.program.empty() ? kDefaultProgram : spec_.program};
  args.insert(args.end(), spec_.args.begin(), spec_.args.end());
  running->receive_second_launch(std::move(args), spec_.cwd, false);
}

void Core::unregister_instance() {
  if (!registered_instance_) return;
  std::lock_guard lock(registry_mutex());
  auto it = registry().find(spec_.context.identifier);
  if (it != registry().end()) {
    auto current = it->second.lock();
    if (!current || current.get() == this) registry().erase(it);
  }
  registered_instance_ = false;
}

void Core::receive_second_launch(std::vector<std::string> args, std::string cwd, bool wait) {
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

void Core::release_program() {
  std::map<std::uint64_t, std::pair<std::string, EventListener>> listeners;
  std::vector<MenuHandler> menu_handlers;
  std::vector<TrayHandler> tray_handlers;
  std::map<std::uint64_t, Timer> timers;
  std::deque<std::function<void()>> queue;
  {
    std::lock_guard lock(mutex_);
    listeners.swap(listeners_);
    menu_handlers.swap(menu_handlers_);
    tray_handlers.swap(tray_handlers_);
    timers.swap(timers_);
  }
  {
    std::lock_guard lock(queue_mutex_);
    queue.swap(queue_);
  }
}  // the handlers are destroyed here, outside the locks: they may hold this core's last owner

}  // namespace shell::headless
