// Windows of the in-memory shell: their configuration, geometry, visibility and focus, and the
// events delivered to their pages and to native listeners.
#include "platform/shell/headless/core.h"

#include <cmath>

namespace shell::headless {

// Takes no lock itself: the caller must hold mutex_. A window marked as destroyed counts as
// missing.
std::shared_ptr<WindowData> Core::find(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second->destroyed) return nullptr;
  return it->second;
}

// A window belongs to the monitor that contains the centre of its outer frame. For 1216x939 at
// (392, 10) the centre is (1000, 479). The right and bottom edges are excluded, so a centre on the
// border between two adjoining monitors falls on just one of them.
std::optional<Monitor> Core::monitor_of(const WindowData& data) const {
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

// An explicit override wins, then the monitor under the window's centre. A window outside all
// monitors takes the scale of the first one, and without any monitor the scale is 1.
double Core::scale_of(const WindowData& data) const {
  if (data.scale_override) return *data.scale_override;
  if (auto m = monitor_of(data)) return m->scale_factor;
  return monitors_.empty() ? 1.0 : monitors_.front().scale_factor;
}

// The frame is added in physical pixels whatever the scale: 1200x900 with a frame of 16x39 becomes
// 1216x939.
PhysicalSize Core::outer_of(const WindowData& data) const {
  if (!data.config.decorations) return data.state.inner;
  return {data.state.inner.width + options_.decoration_frame.width,
          data.state.inner.height + options_.decoration_frame.height};
}

// Keeps at most one window focused. The events are gathered under the lock and posted after it is
// released, the blur of the old window ahead of the focus of the new one. Asking for the state a
// window already has posts nothing for that window.
void Core::set_focused(const std::string& label, bool focused) {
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

// The label is free for a new window as soon as this returns. The events recorded for the page are
// dropped with it.
void Core::destroy_window(const std::string& label) {
  bool was_focused = false;
  {
    std::lock_guard lock(mutex_);
    auto data = find(label);
    if (!data) return;
    was_focused = data->state.focused;
    // Existing handles share this data and outlive the map entry; the flag is what makes their
    // later calls fail.
    data->destroyed = true;
    data->state.focused = false;
    data->state.visible = false;
    windows_.erase(label);
    page_events_.erase(label);
  }
  if (was_focused) post_window_event(WindowEventKind::Blurred, label);
  post_window_event(WindowEventKind::Destroyed, label);
}

bool Core::has_plugin(Plugin plugin) const {
  return std::find(spec_.plugins.begin(), spec_.plugins.end(), plugin) != spec_.plugins.end();
}

// Records the event even when no window matches. Listeners in the program hear only events without
// a target; they are copied first and called with the lock released, so a listener may add or
// remove listeners. One removed during a delivery is still called for that event.
void Core::deliver(const std::optional<std::string>& target, const std::string& event, const Json& payload) {
  std::vector<EventListener> natives;
  {
    std::lock_guard lock(mutex_);
    emitted_.push_back({target, event, payload});
    for (auto& [label, data] : windows_) {
      if (data->destroyed) continue;
      if (!target || *target == label) page_events_[label].push_back({event, payload});
    }
    if (!target) {
      for (auto& [id, entry] : listeners_) {
        if (entry.first == event) natives.push_back(entry.second);
      }
    }
  }
  for (auto& listener : natives) listener(payload);
}

// Calls the listeners directly on the current thread, in the order they were registered. It must
// run without mutex_, as listeners use the application.
void Core::fire_window_event(const WindowEvent& event) {
  std::vector<WindowEventListener> listeners = spec_.window_listeners;
  App app = make_app();
  for (auto& listener : listeners) listener(app, event);
}

// Queued, so a listener never runs in the middle of the call that caused the event. The task
// shares ownership of the core.
void Core::post_window_event(WindowEventKind kind, const std::string& label) {
  post([self = shared_from_this(), kind, label] { self->fire_window_event(WindowEvent{kind, label}); });
}

// A handle on shared window data: all handles for one window see the same state. Once the window
// is destroyed, operations return an error, while the label and the configuration stay readable.
class HeadlessWindow final : public Window {
 public:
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
    // Done after change() has given up the lock, because set_focused takes it again. A hidden
    // window thus loses the focus, and listeners get a Blurred event.
    if (status && was_focused) core_->set_focused(label_, false);
    return status;
  }
  Status set_focus() override {
    // The empty change only asks whether the window still exists. If it is destroyed just after
    // this, set_focused finds nothing and does nothing.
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
    // Written as a negated comparison so that NaN is refused too; a plain "less than zero" test
    // would let it through.
    if (!(size.width >= 0) || !(size.height >= 0)) return std::unexpected(std::string("invalid window size"));
    return change([&](WindowData& d) {
      // Uses the scale in force at the window's present position: 100x80 at 1.5 is stored as
      // 150x120. Moving the window later does not resize it.
      double scale = core_->scale_of(d);
      d.state.inner = {static_cast<std::uint32_t>(std::lround(size.width * scale)),
                       static_cast<std::uint32_t>(std::lround(size.height * scale))};
    });
  }
  Status set_physical_size(PhysicalSize size) override {
    return change([&](WindowData& d) { d.state.inner = size; });
  }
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
  Status set_opacity(double opacity) override {
    if (auto valid = check_opacity(opacity); !valid) return valid;
    return change([&](WindowData& d) { d.state.opacity = opacity; });
  }
  Result<double> opacity() override {
    return read<double>([](const WindowData& d) { return d.state.opacity; });
  }
  // Success means the request was queued. The listeners are asked when the loop gets to it, and
  // one of them may still keep the window.
  Status close() override {
    if (auto status = change([](WindowData&) {}); !status) return status;
    core_->post([core = core_, label = label_] { close_now(*core, label); });
    return {};
  }
  // Ends the window at once, with no CloseRequested event, so a listener cannot prevent it.
  Status destroy() override {
    if (auto status = change([](WindowData&) {}); !status) return status;
    core_->destroy_window(label_);
    return {};
  }
  std::uint64_t native_handle() override {
    std::lock_guard lock(core_->mutex_);
    // Zero once the window is destroyed, so a stale handle does not pass for a live one.
    return data_->destroyed ? 0 : data_->state.handle;
  }
  const WindowConfig& config() const override { return data_->config; }

  // Asks the listeners first and destroys the window only if none objects. A window that is
  // already gone fires nothing, which covers two close requests queued one after the other.
  static void close_now(Core& core, const std::string& label) {
    {
      std::lock_guard lock(core.mutex_);
      if (!core.find(label)) return;
    }
    WindowEvent event{WindowEventKind::CloseRequested, label};
    // Shared through a pointer because listeners get the event as const: they set the flag behind
    // it, and it is read here once all have run.
    event.prevent_close = std::make_shared<bool>(false);
    core.fire_window_event(event);
    if (!*event.prevent_close) core.destroy_window(label);
  }

 private:
  // Checks that the window is alive and alters it under a single lock, so it cannot be destroyed
  // in between. fn may use helpers that expect the lock, such as scale_of.
  template <typename Fn>
  Status change(Fn&& fn) {
    std::lock_guard lock(core_->mutex_);
    if (data_->destroyed) return std::unexpected(std::string("the window was destroyed: " + label_));
    fn(*data_);
    return {};
  }
  // Returns the value by copy, so nothing refers to the shared state after the lock is released.
  template <typename T, typename Fn>
  Result<T> read(Fn&& fn) {
    std::lock_guard lock(core_->mutex_);
    if (data_->destroyed) return std::unexpected(std::string("the window was destroyed: " + label_));
    return fn(*data_);
  }

  std::shared_ptr<Core> core_;
  std::shared_ptr<WindowData> data_;
  // Must stay declared after data_, since the constructor fills it from there and members are
  // initialised in order of declaration.
  std::string label_;
};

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

// Refuses an empty label, a label in use and an instance that has handed over. Otherwise the new
// window is laid out on the first monitor and entered in the table, all under one lock, so two
// calls cannot take the same label.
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
    // The configured size is logical: 400x300 at scale 1.5 becomes 600x450.
    data->state.inner = {static_cast<std::uint32_t>(std::lround(config.width * scale)),
                         static_cast<std::uint32_t>(std::lround(config.height * scale))};
    // One bound is enough to set a minimum; the one left out becomes 0, which limits nothing.
    if (config.min_width || config.min_height) {
      data->state.min_size = LogicalSize{config.min_width.value_or(0), config.min_height.value_or(0)};
    }
    PhysicalSize outer = outer_of(*data);
    PhysicalPosition pos = primary.work_position;
    if (config.center) {
      // Signed arithmetic lets a window larger than the work area hang over evenly: 2200 wide on
      // 2000 gives an offset of -100, where unsigned values would wrap.
      pos.x += (static_cast<std::int32_t>(primary.work_size.width) - static_cast<std::int32_t>(outer.width)) / 2;
      pos.y += (static_cast<std::int32_t>(primary.work_size.height) - static_cast<std::int32_t>(outer.height)) / 2;
    }
    data->state.position = pos;
    // Entered last, when size and position are complete.
    windows_[config.label] = data;
  }
  return std::shared_ptr<Window>(std::make_shared<HeadlessWindow>(shared_from_this(), data));
}

// HeadlessWindow is defined in this source file only, so this function is how code elsewhere runs
// the close sequence directly, without the queueing that close() does.
void close_window_now(Core& core, const std::string& label) { HeadlessWindow::close_now(core, label); }

}  // namespace shell::headless
