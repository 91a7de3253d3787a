// The simulated desktop: processes, windows, foreground, threads, DPI and monitors.
#include "platform/sim/desktop.h"

#include <algorithm>
#include <cmath>

#include "platform/sys/fatal.h"
#include "platform/text/unicode.h"

namespace sim {

using desktop::Rect;
using desktop::WindowHandle;

// Starts with the program's own process and one 96 dpi monitor, which becomes primary because the
// list is still empty. The process takes the first free id, 1000. The clock is kept by reference,
// so it must outlive the desktop.
Desktop::Desktop(sys::VirtualClock& clock) : clock_(clock) {
  own_pid_ = start_process({.image_path = "C:\\Program Files\\Vuvodidizo\\Vuvodidizo.exe"});
  add_monitor({0, 0, 1920, 1080}, 96, Rect{0, 0, 1920, 1040});
}

Desktop::~Desktop() = default;

// ---- test side ------------------------------------------------------------------------------

desktop::ProcessId Desktop::start_process(ProcessSpec spec) {
  std::lock_guard lock(mutex_);
  desktop::ProcessId pid = spec.pid.value_or(0);
  // An explicit id of 0 is treated like no id at all. Automatic ids go up in steps of 4 and skip
  // ids that a test has already claimed, so 1000 is followed by 1004 unless that one is taken.
  if (pid == 0) {
    while (processes_.contains(next_pid_)) next_pid_ += 4;
    pid = next_pid_;
    next_pid_ += 4;
  }
  // This can fire only for an id the caller chose. An id released by end_process is accepted
  // again.
  if (processes_.contains(pid)) throw sys::FatalError("simulated process id already in use");
  Process process;
  process.image_path = spec.image_path_units.value_or(text::to_utf16(spec.image_path));
  process.query_denied = spec.query_denied;
  // Main-thread ids come from the same counter as the ids this_thread hands to real threads, so
  // the two kinds do not collide.
  process.main_thread = next_thread_++;
  processes_[pid] = std::move(process);
  return pid;
}

// Runs under a lock that close_window takes again, which works because the mutex is recursive. An
// unknown id does nothing.
void Desktop::end_process(desktop::ProcessId pid) {
  std::lock_guard lock(mutex_);
  // Handles are gathered first because close_window erases from windows_, which would break the
  // loop over it. A window already closed along with its owner is simply ignored when its own turn
  // comes.
  std::vector<WindowHandle> doomed;
  for (auto& [handle, window] : windows_)
    if (window.spec.pid == pid) doomed.push_back(handle);
  for (WindowHandle handle : doomed) close_window(handle);
  processes_.erase(pid);
}

// Builds a node and, recursively, its subtree. An element without its own rectangle takes that of
// its parent, and the parent link is stored in the node before its children are built.
std::shared_ptr<Node> Desktop::build(ElementSpec spec, const std::shared_ptr<Node>& parent, WindowHandle window,
                                     desktop::ProcessId pid, Rect parent_rect) {
  auto node = std::make_shared<Node>();
  node->parent = parent;
  node->window = window;
  node->pid = spec.pid.value_or(pid);
  node->rect = spec.rect.value_or(parent_rect);
  // The default id is unique through its last part: the first element built in window 0x10010 gets
  // {42, 65552, 1}. The argument of value_or is evaluated even when the spec brings its own id, so
  // the counter advances either way.
  node->runtime_id = spec.runtime_id.value_or(
      std::vector<std::int32_t>{42, static_cast<std::int32_t>(window), next_runtime_++});
  // The label is a free-standing text node: it has no parent, is not among the children and is not
  // registered in ids_, so node() cannot find it.
  if (spec.label) {
    node->label = std::make_shared<Node>();
    node->label->spec.control_type = desktop::control_type::Text;
    node->label->spec.name = *spec.label;
    node->label->window = window;
    node->label->pid = node->pid;
    node->label->rect = node->rect;
    node->label->runtime_id = {42, static_cast<std::int32_t>(window), next_runtime_++};
  }
  // The child specs are taken out before the spec moves into the node. The live tree is therefore
  // node->children alone, and node->spec.children stays empty.
  std::vector<ElementSpec> children = std::move(spec.children);
  spec.children.clear();
  node->spec = std::move(spec);
  // ids_ holds weak pointers, so an entry does not keep an element alive. If an id is used twice,
  // the element built later replaces the earlier one in the lookup.
  if (!node->spec.id.empty()) ids_[node->spec.id] = node;
  for (auto& child : children) node->children.push_back(build(std::move(child), node, window, pid, node->rect));
  return node;
}

// Unregisters a whole subtree before it is dropped, so that its ids can be given to new elements.
void Desktop::forget_ids(const std::shared_ptr<Node>& node) {
  if (!node->spec.id.empty()) ids_.erase(node->spec.id);
  for (auto& child : node->children) forget_ids(child);
}

namespace {
// Depth-first with the parent before its children: if several elements are marked focused, the
// first in that order wins. Returns null if none is.
std::shared_ptr<Node> find_focused(const std::shared_ptr<Node>& node) {
  if (node->spec.focused) return node;
  for (auto& child : node->children)
    if (auto found = find_focused(child)) return found;
  return nullptr;
}
}  // namespace

// The process must already exist. The window goes on top of the z-order, while foreground_ stays
// as it was.
WindowHandle Desktop::open_window(WindowSpec spec) {
  std::lock_guard lock(mutex_);
  auto process = processes_.find(spec.pid);
  if (process == processes_.end()) throw sys::FatalError("simulated window of an unknown process");
  // Automatic handles run 0x10010, 0x10020 and so on. A handle chosen by the test leaves that
  // counter alone, and 0 is refused because it stands for "no window" throughout the model.
  WindowHandle handle = next_window_;
  if (spec.handle) {
    if (*spec.handle == 0 || windows_.contains(*spec.handle)) throw sys::FatalError("simulated window handle in use");
    handle = *spec.handle;
  } else {
    next_window_ += 0x10;
  }
  Window window;
  // A window of the program's own process belongs to the thread that opens it, while windows of
  // other processes belong to their main thread. An explicit thread in the spec overrides both.
  window.thread = spec.thread.value_or(spec.pid == own_pid_ ? this_thread().id : process->second.main_thread);
  // Works on a copy, so the spec kept with the window still has the root as the test wrote it.
  // Title and rectangle only fill gaps that the root element leaves open.
  ElementSpec root = spec.root;
  root.control_type = desktop::control_type::Window;
  if (root.name.empty()) root.name = spec.title;
  if (!root.rect) root.rect = spec.rect;
  window.root = build(std::move(root), nullptr, handle, spec.pid, spec.rect);
  // Stays empty when no element is marked focused; focused_node then answers with the root.
  window.focused = find_focused(window.root);
  window.spec = std::move(spec);
  windows_[handle] = std::move(window);
  z_.insert(z_.begin(), handle);
  return handle;
}

// Closes owned windows first, recursively, then removes this one from the id lookup, the window
// map and the z-order. An unknown handle is ignored, which end_process relies on.
void Desktop::close_window(WindowHandle handle) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(handle);
  if (it == windows_.end()) return;
  std::vector<WindowHandle> owned;
  for (auto& [other, window] : windows_)
    if (window.spec.owner == handle) owned.push_back(other);
  // The iterator found above survives these nested calls, because erasing other entries of a
  // std::map does not invalidate it.
  for (WindowHandle other : owned) close_window(other);
  forget_ids(it->second.root);
  windows_.erase(handle);
  std::erase(z_, handle);
  // Has to come after the handle has left z_: the search for a successor looks up the z-order's
  // handles with at(), which throws for a handle that has no window.
  drop_foreground_if(handle);
}

// Passes the foreground on when its holder goes away: the highest window that is visible and not
// minimized gets it, or 0 if there is none. With z-order A, B, C, where A is being minimized and B
// is hidden, C becomes foreground. The z-order itself is not changed.
void Desktop::drop_foreground_if(WindowHandle handle) {
  if (foreground_ != handle) return;
  foreground_ = 0;
  for (WindowHandle candidate : z_) {
    const Window& window = windows_.at(candidate);
    if (candidate != handle && window.spec.visible && !window.spec.minimized) {
      foreground_ = candidate;
      break;
    }
  }
}

// Shows and restores the window as well as raising it, and skips the refusal flags that
// set_foreground_window checks. An unknown handle is an error in the test, so it throws.
void Desktop::activate(WindowHandle handle) {
  std::lock_guard lock(mutex_);
  Window* window = find(handle);
  if (window == nullptr) throw sys::FatalError("activating a simulated window that does not exist");
  window->spec.visible = true;
  window->spec.minimized = false;
  std::erase(z_, handle);
  z_.insert(z_.begin(), handle);
  foreground_ = handle;
}

void Desktop::move_window(WindowHandle handle, Rect rect) {
  std::lock_guard lock(mutex_);
  if (Window* window = find(handle)) {
    // The window's rectangle and its root element's are separate copies and must change together.
    // Elements below the root keep the rectangles they were built with.
    window->spec.rect = rect;
    window->root->rect = rect;
  }
}

void Desktop::set_minimized(WindowHandle handle, bool minimized) {
  std::lock_guard lock(mutex_);
  if (Window* window = find(handle)) {
    window->spec.minimized = minimized;
    // Only minimizing affects the foreground; clearing the flag restores the window without
    // activating it.
    if (minimized) drop_foreground_if(handle);
  }
}

// The focus is recorded inside the window first, so by the time the window becomes foreground it
// already has the right focused element. An unknown element throws before anything changes.
void Desktop::focus(const std::string& element_id, bool activate_window) {
  std::lock_guard lock(mutex_);
  auto target = node(element_id);
  set_focused_node(target);
  if (activate_window) activate(target->window);
}

std::shared_ptr<Node> Desktop::node(const std::string& element_id) {
  std::lock_guard lock(mutex_);
  auto it = ids_.find(element_id);
  // An entry can outlast its element because it is weak; an expired one is reported like an id
  // that was never registered.
  auto found = it == ids_.end() ? nullptr : it->second.lock();
  if (!found) throw sys::FatalError("no simulated element " + element_id);
  return found;
}

// The reference points into what the element holds, so do not keep it after set_children or
// close_window has dropped that element.
Field& Desktop::field(const std::string& element_id) {
  auto found = node(element_id);
  if (!found->spec.field) throw sys::FatalError("simulated element without a field: " + element_id);
  return *found->spec.field;
}

void Desktop::set_children(const std::string& element_id, std::vector<ElementSpec> children) {
  std::lock_guard lock(mutex_);
  auto parent = node(element_id);
  // The old ids must go before the new children are built. A re-render often reuses the same ids,
  // and forgetting them afterwards would remove the new entries.
  for (auto& child : parent->children) forget_ids(child);
  // If the focus was on a removed child and nothing else holds that child, the window's weak focus
  // pointer expires and focused_node falls back to the root.
  parent->children.clear();
  for (auto& child : children)
    parent->children.push_back(build(std::move(child), parent, parent->window, parent->pid, parent->rect));
}

// The work area defaults to the whole monitor. The monitor added to an empty list is primary, so
// after clear_monitors the next one added takes that role.
desktop::MonitorHandle Desktop::add_monitor(Rect rect, std::uint32_t dpi, std::optional<Rect> work_area) {
  std::lock_guard lock(mutex_);
  desktop::MonitorInfo info;
  info.handle = next_monitor_++;
  info.monitor = rect;
  info.work_area = work_area.value_or(rect);
  info.dpi = dpi;
  info.primary = monitors_.empty();
  monitors_.push_back(info);
  return info.handle;
}

// With no monitors, rectangles are passed on unscaled and dpi_for_window answers 96 for an
// existing window.
void Desktop::clear_monitors() {
  std::lock_guard lock(mutex_);
  monitors_.clear();
}

void Desktop::before_next(const std::string& call, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  // Several actions can wait under one name; each matching call uses up one of them.
  hooks_.emplace(call, std::move(action));
}

std::vector<std::string> Desktop::shell_opened() const {
  std::lock_guard lock(mutex_);
  return shell_opened_;
}

std::size_t Desktop::calls(const std::string& call) const {
  std::lock_guard lock(mutex_);
  auto it = call_counts_.find(call);
  // Looks the name up without inserting it, so asking about a call that was not made leaves the
  // counts untouched.
  return it == call_counts_.end() ? 0 : it->second;
}

int Desktop::com_depth() {
  std::lock_guard lock(mutex_);
  return this_thread().com_depth;
}

std::optional<desktop::Apartment> Desktop::apartment() {
  std::lock_guard lock(mutex_);
  const ThreadState& state = this_thread();
  // The apartment field keeps its default or last value while COM is not entered, so the depth
  // decides whether it means anything.
  if (state.com_depth == 0) return std::nullopt;
  return state.apartment;
}

// ---- internals ------------------------------------------------------------------------------

Desktop::ThreadState& Desktop::this_thread() {
  // Registers the calling thread on first use and gives it an id that it keeps. The returned
  // reference stays valid when further threads register, since map entries do not move. Call with
  // the lock held.
  auto [it, inserted] = threads_.try_emplace(std::this_thread::get_id());
  if (inserted) it->second.id = next_thread_++;
  return it->second;
}

// The pointer is good until the window closes. A scripted hook may close it, so the port methods
// call enter first and look the window up afterwards.
Desktop::Window* Desktop::find(WindowHandle handle) {
  auto it = windows_.find(handle);
  return it == windows_.end() ? nullptr : &it->second;
}

// The order is count, time, hook: an action already sees its triggering call counted and its cost
// on the clock. Callers must read model state after this returns, otherwise they would miss what
// the action changed.
void Desktop::enter(const std::string& call, bool uia) {
  ++call_counts_[call];
  if (uia) {
    ++uia_calls_;
    if (uia_cost_.count() > 0) clock_.advance(uia_cost_);
  }
  auto it = hooks_.find(call);
  if (it != hooks_.end()) {
    // The action is taken out of the map before it runs. It may then make the same call again
    // without triggering itself, and may script new hooks while it runs.
    auto action = std::move(it->second);
    hooks_.erase(it);
    action();
  }
}

// Checks run in a fixed order: gone, hung, then failing. A hung element costs the session's whole
// transaction timeout on top of the general call cost, but not its own cost; with the defaults
// that is 20 s plus 50 µs. A failing element is charged its own cost before the error is returned.
desktop::UiaResult<std::shared_ptr<Node>> Desktop::enter_element(const std::weak_ptr<Node>& weak,
                                                                 const std::string& call, const Session& session) {
  enter(call, true);
  auto node = weak.lock();
  // The window check is needed besides the weak pointer, because a node can outlive its closed
  // window while something else still holds it.
  if (!node || (!windows_.contains(node->window))) return std::unexpected(desktop::UiaError::ElementNotAvailable);
  if (node->spec.hung) {
    clock_.advance(session.transaction_timeout);
    return std::unexpected(desktop::UiaError::TimedOut);
  }
  if (node->spec.cost.count() > 0) clock_.advance(node->spec.cost);
  if (node->spec.failing.contains(call)) return std::unexpected(desktop::UiaError::Failed);
  return node;
}

std::shared_ptr<Node> Desktop::root_node(WindowHandle handle) {
  Window* window = find(handle);
  return window == nullptr ? nullptr : window->root;
}

// Falls back to the root when no focus was set or the focused element is gone; null means that the
// window does not exist.
std::shared_ptr<Node> Desktop::focused_node(WindowHandle handle) {
  Window* window = find(handle);
  if (window == nullptr) return nullptr;
  auto focused = window->focused.lock();
  return focused ? focused : window->root;
}

void Desktop::set_focused_node(const std::shared_ptr<Node>& target) {
  if (Window* window = find(target->window)) window->focused = target;
}

// Picks the monitor that shares the largest area with the rectangle; on a tie the one added first
// wins. For monitors spanning x 0 to 1920 and 1920 to 3840, a rectangle from 1800 to 2200 overlaps
// them by 120 and 280 pixels, so the second is chosen. Without any overlap the result is null
// unless `nearest` is set.
const desktop::MonitorInfo* Desktop::monitor_of(Rect rect, bool nearest) const {
  const desktop::MonitorInfo* best = nullptr;
  std::int64_t best_area = 0;
  for (const auto& info : monitors_) {
    const std::int64_t w = std::min(rect.right, info.monitor.right) - std::max(rect.left, info.monitor.left);
    const std::int64_t h = std::min(rect.bottom, info.monitor.bottom) - std::max(rect.top, info.monitor.top);
    // Both sides must be positive: a rectangle that misses the monitor in both directions has two
    // negative values, whose product would look like an overlap.
    const std::int64_t area = (w > 0 && h > 0) ? w * h : 0;
    if (area > best_area) {
      best_area = area;
      best = &info;
    }
  }
  if (best == nullptr && nearest && !monitors_.empty()) {
    // Nearest by distance between centres is close enough for what the program asks.
    double best_distance = 0;
    for (const auto& info : monitors_) {
      // The sum of two opposite edges is twice the centre, hence the division by 2. The squared
      // distance is enough for comparing, so no root is taken.
      const double dx = (rect.left + rect.right - info.monitor.left - info.monitor.right) / 2.0;
      const double dy = (rect.top + rect.bottom - info.monitor.top - info.monitor.bottom) / 2.0;
      const double distance = dx * dx + dy * dy;
      // The null test lets the first monitor in, since best_distance starts at 0 and no distance
      // could be below it.
      if (best == nullptr || distance < best_distance) {
        best = &info;
        best_distance = distance;
      }
    }
  }
  return best;
}

// Gives the factor from physical pixels to what the calling thread sees. Per-monitor threads see
// physical pixels. An unaware thread sees every monitor as 96 dpi, and a system-aware one sees the
// primary monitor's dpi everywhere. On a 144 dpi monitor an unaware thread gets 96/144, about
// 0.67.
double Desktop::scale_for_thread(Rect physical) {
  const desktop::DpiAwareness awareness = this_thread().awareness.value_or(default_awareness_);
  if (awareness == desktop::DpiAwareness::PerMonitor || awareness == desktop::DpiAwareness::PerMonitorV2) return 1.0;
  const desktop::MonitorInfo* monitor = monitor_of(physical, true);
  if (monitor == nullptr) return 1.0;
  std::uint32_t system_dpi = 96;
  if (awareness == desktop::DpiAwareness::System)
    for (const auto& info : monitors_)
      if (info.primary) system_dpi = info.dpi;
  return static_cast<double>(system_dpi) / monitor->dpi;
}

// The whole rectangle uses one scale, that of the monitor it overlaps most, even if it spans two.
// At 96/144 an edge at 100 becomes 67 and one at 900 becomes 600, as lround rounds to the nearest
// integer.
Rect Desktop::to_thread(Rect physical) {
  const double scale = scale_for_thread(physical);
  if (scale == 1.0) return physical;
  auto s = [scale](std::int32_t v) { return static_cast<std::int32_t>(std::lround(v * scale)); };
  return {s(physical.left), s(physical.top), s(physical.right), s(physical.bottom)};
}

// ---- windows and processes ------------------------------------------------------------------

WindowHandle Desktop::foreground_window() {
  std::lock_guard lock(mutex_);
  enter("foreground_window", false);
  return foreground_;
}

WindowHandle Desktop::root_owner(WindowHandle handle) {
  std::lock_guard lock(mutex_);
  enter("root_owner", false);
  Window* window = find(handle);
  if (window == nullptr) return 0;
  WindowHandle current = handle;
  // Climbs until a window has no owner or its owner no longer exists. The limit of 64 steps ends
  // the walk if owners form a cycle.
  for (int depth = 0; depth < 64; ++depth) {
    Window* w = find(current);
    if (w == nullptr || w->spec.owner == 0 || find(w->spec.owner) == nullptr) break;
    current = w->spec.owner;
  }
  return current;
}

std::optional<desktop::WindowThreadProcess> Desktop::window_thread_process(WindowHandle handle) {
  std::lock_guard lock(mutex_);
  enter("window_thread_process", false);
  Window* window = find(handle);
  if (window == nullptr) return std::nullopt;
  return desktop::WindowThreadProcess{window->thread, window->spec.pid};
}

// Needs no lock, as the id is set during construction.
desktop::ProcessId Desktop::current_process_id() { return own_pid_; }

desktop::ThreadId Desktop::current_thread_id() {
  std::lock_guard lock(mutex_);
  return this_thread().id;
}

bool Desktop::is_window(WindowHandle handle) {
  std::lock_guard lock(mutex_);
  enter("is_window", false);
  return find(handle) != nullptr;
}

bool Desktop::is_window_visible(WindowHandle handle) {
  std::lock_guard lock(mutex_);
  enter("is_window_visible", false);
  Window* window = find(handle);
  return window != nullptr && window->spec.visible;
}

bool Desktop::is_minimized(WindowHandle handle) {
  std::lock_guard lock(mutex_);
  enter("is_minimized", false);
  Window* window = find(handle);
  return window != nullptr && window->spec.minimized;
}

// The result is the earlier visibility, not success: showing a hidden window returns false, just
// like an unknown handle. A minimized window still counts as visible.
bool Desktop::show_window(WindowHandle handle, desktop::ShowCommand command) {
  std::lock_guard lock(mutex_);
  enter("show_window", false);
  Window* window = find(handle);
  if (window == nullptr) return false;
  const bool was_visible = window->spec.visible;
  // Must be read before the switch below changes the flags.
  const bool was_shown = was_visible && !window->spec.minimized;  // for the compositor (screen.cc)
  switch (command) {
    case desktop::ShowCommand::Hide:
      window->spec.visible = false;
      drop_foreground_if(handle);
      break;
    case desktop::ShowCommand::ShowNoActivate:
      // Leaves the z-order, the foreground and the minimized flag alone.
      window->spec.visible = true;
      break;
    case desktop::ShowCommand::ShowNormal:
    case desktop::ShowCommand::Restore:
      window->spec.visible = true;
      window->spec.minimized = false;
      std::erase(z_, handle);
      z_.insert(z_.begin(), handle);
      foreground_ = handle;
      break;
    case desktop::ShowCommand::Minimize:
      window->spec.minimized = true;
      drop_foreground_if(handle);
      break;
  }
  screen_shown_changed(handle, was_shown);
  return was_visible;
}

// A refusal changes nothing. On success the window is made visible and raised, but a minimized one
// stays minimized, unlike with ShowNormal or Restore.
bool Desktop::set_foreground_window(WindowHandle handle) {
  std::lock_guard lock(mutex_);
  enter("set_foreground_window", false);
  Window* window = find(handle);
  if (window == nullptr || refuse_all_foreground_ || window->spec.refuse_foreground) return false;
  const bool was_shown = window->spec.visible && !window->spec.minimized;  // for the compositor (screen.cc)
  window->spec.visible = true;
  std::erase(z_, handle);
  z_.insert(z_.begin(), handle);
  foreground_ = handle;
  screen_shown_changed(handle, was_shown);
  return true;
}

std::optional<Rect> Desktop::window_rect(WindowHandle handle) {
  std::lock_guard lock(mutex_);
  enter("window_rect", false);
  Window* window = find(handle);
  if (window == nullptr) return std::nullopt;
  return to_thread(window->spec.rect);
}

std::optional<Rect> Desktop::client_rect(WindowHandle handle) {
  std::lock_guard lock(mutex_);
  enter("client_rect", false);
  Window* window = find(handle);
  if (window == nullptr) return std::nullopt;
  const Rect& r = window->spec.rect;
  // The insets are physical pixels, so they are applied before scaling, and the result is then
  // shifted to start at 0,0. A window {100, 100, 900, 700} with border 8 and caption 30 gives {0,
  // 0, 784, 562} at scale 1. Insets larger than the window give a size of 0 rather than a negative
  // one.
  Rect client = to_thread({r.left + window->spec.border, r.top + window->spec.caption, r.right - window->spec.border,
                           r.bottom - window->spec.border});
  return Rect{0, 0, std::max(0, client.right - client.left), std::max(0, client.bottom - client.top)};
}

std::optional<desktop::Point> Desktop::client_to_screen(WindowHandle handle, desktop::Point point) {
  std::lock_guard lock(mutex_);
  enter("client_to_screen", false);
  Window* window = find(handle);
  if (window == nullptr) return std::nullopt;
  const Rect& r = window->spec.rect;
  // A rectangle of one pixel stands for the client origin, because an empty one would overlap no
  // monitor and could take its scale from the wrong one. The caller's point is already in the
  // thread's units and is added unscaled.
  const Rect origin = to_thread({r.left + window->spec.border, r.top + window->spec.caption,
                                 r.left + window->spec.border + 1, r.top + window->spec.caption + 1});
  return desktop::Point{origin.left + point.x, origin.top + point.y};
}

std::optional<std::vector<WindowHandle>> Desktop::top_level_windows() {
  std::lock_guard lock(mutex_);
  enter("top_level_windows", false);
  // Includes hidden, minimized and owned windows, topmost first.
  return z_;
}

std::optional<std::u16string> Desktop::process_image_path(desktop::ProcessId pid) {
  std::lock_guard lock(mutex_);
  enter("process_image_path", false);
  auto it = processes_.find(pid);
  // A denied query and an unknown process look the same to the caller.
  if (it == processes_.end() || it->second.query_denied) return std::nullopt;
  return it->second.image_path;
}

std::optional<std::vector<desktop::ProcessEntry>> Desktop::running_processes() {
  std::lock_guard lock(mutex_);
  enter("running_processes", false);
  std::vector<desktop::ProcessEntry> list;
  for (const auto& [pid, process] : processes_) {
    // Lists the bare file name, or the whole path if it has no separator. Processes whose path
    // query is denied are listed too.
    const std::size_t slash = process.image_path.find_last_of(u"\\/");
    list.push_back({pid, slash == std::u16string::npos ? process.image_path : process.image_path.substr(slash + 1)});
  }
  return list;
}

std::optional<desktop::Point> Desktop::cursor_pos() {
  std::lock_guard lock(mutex_);
  enter("cursor_pos", false);
  // Uses a one-pixel rectangle so that the scale comes from the monitor under the cursor.
  const Rect r = to_thread({cursor_.x, cursor_.y, cursor_.x + 1, cursor_.y + 1});
  return desktop::Point{r.left, r.top};
}

std::intptr_t Desktop::shell_open(const std::u16string& target) {
  std::lock_guard lock(mutex_);
  enter("shell_open", false);
  if (target.empty()) return 2;  // file not found
  shell_opened_.push_back(text::to_utf8(target));
  // As with ShellExecute, a value above 32 means success. The target was recorded just before, so
  // refused ones appear in shell_opened as well; an empty target does not.
  return std::ranges::find(shell_refused_, shell_opened_.back()) == shell_refused_.end() ? 42 : 31;
}

// ---- DPI and monitors -----------------------------------------------------------------------

std::optional<desktop::DpiAwareness> Desktop::set_thread_dpi_awareness(desktop::DpiAwareness awareness) {
  std::lock_guard lock(mutex_);
  enter("set_thread_dpi_awareness", false);
  if (refuse_dpi_awareness_) return std::nullopt;
  ThreadState& state = this_thread();
  // A thread that has set nothing follows the process default. Handing back the effective value
  // lets the caller restore it later, but from then on the thread has its own setting and ignores
  // changes of the default.
  const desktop::DpiAwareness previous = state.awareness.value_or(default_awareness_);
  state.awareness = awareness;
  return previous;
}

desktop::DpiAwareness Desktop::thread_dpi_awareness() {
  std::lock_guard lock(mutex_);
  return this_thread().awareness.value_or(default_awareness_);
}

desktop::MonitorHandle Desktop::monitor_from_rect(Rect rect, bool nearest) {
  std::lock_guard lock(mutex_);
  enter("monitor_from_rect", false);
  const desktop::MonitorInfo* monitor = monitor_of(rect, nearest);
  // 0 can mean "no monitor" because real handles start at 1.
  return monitor == nullptr ? 0 : monitor->handle;
}

std::optional<desktop::MonitorInfo> Desktop::monitor_info(desktop::MonitorHandle handle) {
  std::lock_guard lock(mutex_);
  enter("monitor_info", false);
  for (const auto& info : monitors_)
    if (info.handle == handle) {
      // Converts a copy, so the stored monitor stays in physical pixels. The dpi is passed on
      // unscaled.
      desktop::MonitorInfo seen = info;
      seen.monitor = to_thread(info.monitor);
      seen.work_area = to_thread(info.work_area);
      return seen;
    }
  return std::nullopt;
}

// Goes through monitor_info for each monitor, so this counts as that many "monitor_info" calls and
// can trigger a hook scripted for that name.
std::vector<desktop::MonitorInfo> Desktop::monitors() {
  std::lock_guard lock(mutex_);
  std::vector<desktop::MonitorInfo> list;
  for (const auto& info : monitors_)
    if (auto seen = monitor_info(info.handle)) list.push_back(*seen);
  return list;
}

std::uint32_t Desktop::dpi_for_window(WindowHandle handle) {
  std::lock_guard lock(mutex_);
  enter("dpi_for_window", false);
  Window* window = find(handle);
  if (window == nullptr) return 0;
  // Reports the monitor's real dpi whatever the calling thread's awareness is. A window lying off
  // every monitor uses the nearest one.
  const desktop::MonitorInfo* monitor = monitor_of(window->spec.rect, true);
  return monitor == nullptr ? 96 : monitor->dpi;
}

// ---- COM ------------------------------------------------------------------------------------

desktop::ComInit Desktop::com_initialize(desktop::Apartment apartment) {
  std::lock_guard lock(mutex_);
  enter("com_initialize", false);
  if (com_fails_) return desktop::ComInit::Failed;
  ThreadState& state = this_thread();
  if (state.com_depth > 0) {
    // Asking for the other apartment leaves the depth unchanged, so this result must not be
    // balanced by com_uninitialize. AlreadyInitialized does raise the depth and must be.
    if (state.apartment != apartment) return desktop::ComInit::ChangedMode;
    ++state.com_depth;
    return desktop::ComInit::AlreadyInitialized;
  }
  state.apartment = apartment;
  state.com_depth = 1;
  return desktop::ComInit::Ok;
}

void Desktop::com_uninitialize() {
  std::lock_guard lock(mutex_);
  enter("com_uninitialize", false);
  ThreadState& state = this_thread();
  if (state.com_depth == 0) throw sys::FatalError("COM left more often than entered on a thread");
  // Once the depth is back at 0, the thread may enter again with a different apartment.
  --state.com_depth;
}

}  // namespace sim
