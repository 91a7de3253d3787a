// Windows, processes, monitors, the automation that finds nothing, and the file system.
#include "platform/desktop/x11/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/desktop/x11/clipboard_server.h"
#include "platform/desktop/x11/connection.h"
#include "platform/desktop/x11/hooks.h"
#include "platform/desktop/x11/opener.h"
#include "platform/text/unicode.h"

namespace desktop::x11 {
namespace {

using namespace std::chrono_literals;

// How long the window manager has to act on an activation before we call it refused.
constexpr auto kActivationWait = 400ms;
constexpr auto kActivationPoll = 10ms;

// Every thread starts as unaware and gets scaled coordinates until it calls
// set_thread_dpi_awareness itself.
thread_local DpiAwareness t_awareness = DpiAwareness::Unaware;

// An automation client on a desktop without an automation tree: every query finds nothing, so
// readers go on to the screen.
class EmptyAutomation final : public Automation {
 public:
  bool set_connection_timeout(std::chrono::milliseconds) override { return false; }
  bool set_transaction_timeout(std::chrono::milliseconds) override { return false; }
  bool supports_timeouts() override { return false; }
  // "Not supported" tells callers that no element can ever be found here, not that none has the
  // focus right now.
  UiaResult<ElementPtr> focused_element() override { return std::unexpected(UiaError::NotSupported); }
  UiaResult<ElementPtr> element_from_window(WindowHandle) override { return std::unexpected(UiaError::NotSupported); }
  UiaResult<bool> compare_elements(Element&, Element&) override { return false; }
  // This succeeds with an empty pointer, so a caller has to test the pointer as well as the
  // result.
  UiaResult<std::shared_ptr<TreeWalker>> control_view_walker() override { return std::shared_ptr<TreeWalker>{}; }
};

::Window xid(WindowHandle window) { return static_cast<::Window>(window); }

// Each edge is divided and cut toward zero: by 1.5, 1921 becomes 1280 and -5 becomes -3. As edges
// are scaled rather than sizes, two rectangles that share an edge still share it afterwards.
Rect scaled(Rect r, double by) {
  auto s = [by](std::int32_t v) { return static_cast<std::int32_t>(v / by); };
  return Rect{s(r.left), s(r.top), s(r.right), s(r.bottom)};
}

// The shared area in square pixels; rectangles that merely touch give 0. Both sides are tested
// because two negative ones would multiply to a positive area.
std::int64_t overlap(const Rect& a, const Rect& b) {
  const std::int64_t w = std::min(a.right, b.right) - std::max(a.left, b.left);
  const std::int64_t h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// The squared gap, which is enough for comparing. An axis on which the two overlap adds 0; a gap
// of 30 across and 40 down gives 900 + 1600 = 2500.
std::int64_t distance(const Rect& a, const Rect& b) {
  const std::int64_t dx = std::max<std::int64_t>({0, b.left - a.right, a.left - b.right});
  const std::int64_t dy = std::max<std::int64_t>({0, b.top - a.bottom, a.top - b.bottom});
  return dx * dx + dy * dy;
}

// Errors come back as an empty result instead of an exception: a process may end, or deny access,
// while its link is being read.
std::optional<std::string> read_link(const std::string& path) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(path, ec);
  if (ec) return std::nullopt;
  return target.string();
}

}  // namespace

std::expected<std::unique_ptr<X11Desktop>, std::string> X11Desktop::open(const std::string& display_name) {
  auto connection = Connection::open(display_name);
  if (!connection) return std::unexpected(connection.error());
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // Without XTEST no key could be sent, so opening fails here. The screen saver and RandR
  // extensions are optional: idle_time and monitors check their flags and do without them.
  if (!XQueryExtension((*connection)->display, "XTEST", &major, &event_base, &error_base)) {
    return std::unexpected(std::string("the X server lacks the XTEST extension (synthetic keys)"));
  }
  (void)minor;
  auto clipboard = ClipboardServer::open(display_name);
  if (!clipboard) return std::unexpected(clipboard.error());
  return std::unique_ptr<X11Desktop>(new X11Desktop(std::move(*connection), std::move(*clipboard), display_name));
}

// The display name is kept because the hooks are opened later, on first use, and need it then.
X11Desktop::X11Desktop(std::unique_ptr<Connection> connection, std::unique_ptr<ClipboardServer> clipboard,
                       std::string display_name)
    : x_(std::move(connection)), clipboard_(std::move(clipboard)), display_name_(std::move(display_name)) {}

X11Desktop::~X11Desktop() = default;

sys::Clock& X11Desktop::clock() { return sys::real_clock(); }

// An empty result means the idle time is unknown, which is not the same as zero.
std::optional<std::chrono::milliseconds> X11Desktop::idle_time() {
  std::lock_guard lock(x_->mutex);
  if (!x_->has_screensaver) return std::nullopt;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (info == nullptr) return std::nullopt;
  std::optional<std::chrono::milliseconds> idle;
  if (XScreenSaverQueryInfo(x_->display, x_->root, info) != 0) idle = std::chrono::milliseconds(info->idle);
  XFree(info);
  return idle;
}

// ---- windows ---------------------------------------------------------------------------------

WindowHandle X11Desktop::foreground_window() {
  std::lock_guard lock(x_->mutex);
  auto active = x_->window_property(x_->root, x_->atoms.net_active_window);
  // The root's property can still name a window that has since been destroyed, so the window is
  // checked before it is reported; 0 means no active window.
  if (!active || !x_->window_exists(*active)) return 0;
  return static_cast<WindowHandle>(*active);
}

WindowHandle X11Desktop::root_owner(WindowHandle window) {
  std::lock_guard lock(x_->mutex);
  if (!x_->window_exists(xid(window))) return 0;
  ::Window current = xid(window);
  // A transient chain could loop; a handful of steps covers every real one.
  for (int steps = 0; steps < 16; ++steps) {
    ::Window owner = 0;
    // The walk ends at the last real window: a dialog owned by a dialog owned by a main window
    // gives the main window. An owner that is the root, the window itself or already gone does not
    // count.
    if (!XGetTransientForHint(x_->display, current, &owner) || owner == 0 || owner == x_->root || owner == current ||
        !x_->window_exists(owner)) {
      break;
    }
    current = owner;
  }
  return static_cast<WindowHandle>(current);
}

std::optional<WindowThreadProcess> X11Desktop::window_thread_process(WindowHandle window) {
  std::lock_guard lock(x_->mutex);
  if (!x_->window_exists(xid(window))) return std::nullopt;
  auto pid = x_->window_pid(xid(window));
  // The window exists but its process is unknown, which callers can tell from the empty result for
  // a missing window.
  if (!pid) return WindowThreadProcess{};
  // X knows processes, not threads: the process's main thread stands for the window's thread.
  return WindowThreadProcess{static_cast<ThreadId>(*pid), static_cast<ProcessId>(*pid)};
}

ProcessId X11Desktop::current_process_id() { return static_cast<ProcessId>(::getpid()); }
// The kernel's thread id, which for the main thread equals the process id, so it compares with
// what window_thread_process reports.
ThreadId X11Desktop::current_thread_id() { return static_cast<ThreadId>(::syscall(SYS_gettid)); }

// The answer holds for the moment of the call; the window can vanish as soon as the lock is
// released.
bool X11Desktop::is_window(WindowHandle window) {
  std::lock_guard lock(x_->mutex);
  return x_->window_exists(xid(window));
}

bool X11Desktop::is_window_visible(WindowHandle window) {
  std::lock_guard lock(x_->mutex);
  XWindowAttributes attributes;
  if (window == 0 || !XGetWindowAttributes(x_->display, xid(window), &attributes)) return false;
  // A window that is mapped inside an unmapped parent is not viewable and counts as hidden.
  return attributes.map_state == IsViewable;
}

bool X11Desktop::is_minimized(WindowHandle window) {
  std::lock_guard lock(x_->mutex);
  // Either of two signs is enough: the state in WM_STATE, whose property type is the same atom as
  // its name, or the hidden entry in the list of _NET_WM_STATE. A window with neither property is
  // not minimised.
  if (auto state = x_->cardinals(xid(window), x_->atoms.wm_state, x_->atoms.wm_state); state && !state->empty()) {
    if (state->front() == IconicState) return true;
  }
  auto net = x_->cardinals(xid(window), x_->atoms.net_wm_state, x_->atoms.atom);
  return net && std::ranges::find(*net, x_->atoms.net_wm_state_hidden) != net->end();
}

// Returns whether the window was visible before the call, not whether the command worked; a window
// that no longer exists also gives false.
bool X11Desktop::show_window(WindowHandle window, ShowCommand command) {
  const bool was_visible = is_window_visible(window);
  if (!is_window(window)) return false;
  {
    std::lock_guard lock(x_->mutex);
    Display* d = x_->display;
    switch (command) {
      case ShowCommand::Hide:
        // Withdrawing also notifies the window manager, which a plain unmap would not do for a
        // window that is already iconified.
        XWithdrawWindow(d, xid(window), x_->screen);
        break;
      case ShowCommand::Minimize:
        XIconifyWindow(d, xid(window), x_->screen);
        break;
      case ShowCommand::ShowNoActivate:
        XMapWindow(d, xid(window));
        break;
      case ShowCommand::ShowNormal:
      case ShowCommand::Restore:
        XMapRaised(d, xid(window));
        break;
    }
    // Nothing here waits for a reply, so the request is pushed out of Xlib's buffer explicitly.
    XFlush(d);
  }
  if (command == ShowCommand::ShowNormal || command == ShowCommand::Restore) {
    // The outcome is not passed on. This wait and the one below can each last up to
    // kActivationWait, so a restore may block for about 800 ms.
    set_foreground_window(window);
    // The window manager takes the window out of its minimised state on its own time.
    const auto deadline = std::chrono::steady_clock::now() + kActivationWait;
    while (is_minimized(window) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(kActivationPoll);
  }
  return was_visible;
}

// Sends a request and then watches for its effect: true means the window was seen as the active
// one within kActivationWait.
bool X11Desktop::set_foreground_window(WindowHandle window) {
  {
    std::lock_guard lock(x_->mutex);
    if (!x_->window_exists(xid(window))) return false;
    // Asked as a pager would (source 2): window managers refuse applications' own requests more
    // readily, and this request stands for the user's pick in our pop-up.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid(window);
    event.xclient.message_type = x_->atoms.net_active_window;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    // The message goes to the root, where the window manager listens through these masks; the
    // window field says which window is meant.
    XSendEvent(x_->display, x_->root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(x_->display);
  }
  const auto deadline = std::chrono::steady_clock::now() + kActivationWait;
  // The check comes before the deadline and the sleep, so a window that is already active returns
  // at once. The lock is not held here, as foreground_window takes it for each look.
  while (foreground_window() != window) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kActivationPoll);
  }
  return true;
}

std::optional<Rect> X11Desktop::window_rect(WindowHandle window) {
  std::optional<Rect> physical;
  {
    std::lock_guard lock(x_->mutex);
    XWindowAttributes a;
    ::Window child = 0;
    int x = 0, y = 0;
    // The position in the attributes is relative to the parent, often the window manager's frame,
    // so the window's own corner is translated to root coordinates instead.
    if (window == 0 || !XGetWindowAttributes(x_->display, xid(window), &a) ||
        !XTranslateCoordinates(x_->display, xid(window), x_->root, 0, 0, &x, &y, &child)) {
      return std::nullopt;
    }
    Rect r{x, y, x + a.width, y + a.height};
    // The frame the window manager draws around it belongs to the window, as the desktop shows it.
    if (auto frame = x_->cardinals(xid(window), x_->atoms.net_frame_extents, x_->atoms.cardinal);
        frame && frame->size() == 4) {
      // The extents come as left, right, top, bottom. A window at 100,130 of 800 by 600 with
      // extents 4, 4, 30, 4 becomes 96,100 to 904,734.
      r.left -= static_cast<std::int32_t>((*frame)[0]);
      r.right += static_cast<std::int32_t>((*frame)[1]);
      r.top -= static_cast<std::int32_t>((*frame)[2]);
      r.bottom += static_cast<std::int32_t>((*frame)[3]);
    }
    physical = r;
  }
  // Converted after the lock is released, because to_thread reads the DPI through system_dpi,
  // which takes the same mutex.
  return to_thread(*physical);
}

std::optional<Rect> X11Desktop::client_rect(WindowHandle window) {
  Rect r;
  {
    std::lock_guard lock(x_->mutex);
    XWindowAttributes a;
    if (window == 0 || !XGetWindowAttributes(x_->display, xid(window), &a)) return std::nullopt;
    // The client area starts at its own origin, so this is purely a size; the frame is not part of
    // the X window.
    r = Rect{0, 0, a.width, a.height};
  }
  return to_thread(r);
}

std::optional<Point> X11Desktop::client_to_screen(WindowHandle window, Point client_point) {
  Point p;
  {
    std::lock_guard lock(x_->mutex);
    ::Window child = 0;
    int x = 0, y = 0;
    if (window == 0 || !XTranslateCoordinates(x_->display, xid(window), x_->root, 0, 0, &x, &y, &child)) {
      return std::nullopt;
    }
    p = Point{x, y};
  }
  // Just the origin is scaled, since the client point is already in the thread's units. At 144 DPI
  // an origin of 300,150 becomes 200,100, and client point 10,10 gives 210,110.
  Point origin = to_thread(p);
  return Point{origin.x + client_point.x, origin.y + client_point.y};
}

std::optional<std::vector<WindowHandle>> X11Desktop::top_level_windows() {
  std::lock_guard lock(x_->mutex);
  std::vector<WindowHandle> out;
  // Bottom to top as the window manager stacks its clients; without one, the root's children.
  auto stacking = x_->cardinals(x_->root, x_->atoms.net_client_list_stacking, x_->atoms.window);
  if (stacking) {
    // Reversed, so that the topmost window comes first in the result.
    for (auto it = stacking->rbegin(); it != stacking->rend(); ++it) out.push_back(static_cast<WindowHandle>(*it));
    return out;
  }
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(x_->display, x_->root, &root, &parent, &children, &count)) return std::nullopt;
  // XQueryTree lists children bottom to top as well. The index runs from count down to 1 because
  // an unsigned one could not go below 0 to end the loop.
  for (unsigned int i = count; i > 0; --i) out.push_back(static_cast<WindowHandle>(children[i - 1]));
  if (children != nullptr) XFree(children);
  return out;
}

std::optional<std::u16string> X11Desktop::process_image_path(ProcessId pid) {
  // 0 stands for an unknown process, not for one that can be looked up.
  if (pid == 0) return std::nullopt;
  auto path = read_link("/proc/" + std::to_string(pid) + "/exe");
  if (!path) return std::nullopt;
  return text::to_utf16(*path);
}

std::optional<std::vector<ProcessEntry>> X11Desktop::running_processes() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec);
  if (ec) return std::nullopt;
  std::vector<ProcessEntry> out;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    // Processes are the entries of /proc with purely numeric names; the rest describe the system.
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) continue;
    ProcessEntry process;
    process.pid = static_cast<ProcessId>(std::strtoul(name.c_str(), nullptr, 10));
    // Another user's executable cannot be read; its short name still can.
    if (auto exe = read_link(entry.path().string() + "/exe")) {
      process.exe_file = text::to_utf16(std::filesystem::path(*exe).filename().string());
    } else {
      std::ifstream comm(entry.path() / "comm");
      std::string short_name;
      // The process ended between the listing and this read, so it is left out.
      if (!std::getline(comm, short_name)) continue;
      process.exe_file = text::to_utf16(short_name);
    }
    out.push_back(std::move(process));
  }
  return out;
}

std::optional<Point> X11Desktop::cursor_pos() {
  Point p;
  {
    std::lock_guard lock(x_->mutex);
    ::Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    // The query also fails when the pointer is on another screen of the display.
    if (!XQueryPointer(x_->display, x_->root, &root, &child, &x, &y, &wx, &wy, &mask)) return std::nullopt;
    p = Point{x, y};
  }
  return to_thread(p);
}

// Blocks while open_with_xdg waits for its answer, up to three seconds. 42 means the opener
// succeeded or is still running, 8 that it failed.
std::intptr_t X11Desktop::shell_open(const std::u16string& target) {
  const std::string utf8 = text::to_utf8(target);
  if (utf8.empty()) return 2;  // nothing to open: "file not found"
  return open_with_xdg(utf8) ? 42 : 8;
}

// ---- monitors and DPI ------------------------------------------------------------------------

std::uint32_t X11Desktop::system_dpi() {
  // The resource string is the copy Xlib received when the connection was opened, so a later
  // change of Xft.dpi is not seen here. It belongs to Xlib and must not be freed.
  std::lock_guard lock(x_->mutex);
  // The desktop's chosen resolution (Xft.dpi), as toolkits read it; 96 when unset.
  const char* resources = XResourceManagerString(x_->display);
  if (resources == nullptr) return 96;
  std::string_view all(resources);
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\n', at);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(at, end - at);
    // Moved on before the line is examined, so that the continue below cannot stall the loop.
    at = end + 1;
    if (!line.starts_with("Xft.dpi:")) continue;
    line.remove_prefix(8);
    // Copied to a string because strtod needs a terminator, which a view into the middle of the
    // resources lacks.
    const double dpi = std::strtod(std::string(line).c_str(), nullptr);
    // Text that is no number reads as 0 and is rejected with other values out of range; the search
    // then goes on, down to the default of 96. Adding 0.5 rounds, so 119.7 gives 120.
    if (dpi >= 48 && dpi <= 960) return static_cast<std::uint32_t>(dpi + 0.5);
  }
  return 96;
}

// An unaware thread sees the desktop as if it had 96 DPI: at 144 DPI the divisor is 1.5 and x =
// 300 becomes 200. Other threads get physical pixels. Call it without holding the connection's
// mutex, which system_dpi takes.
Rect X11Desktop::to_thread(Rect physical) {
  if (t_awareness != DpiAwareness::Unaware) return physical;
  const std::uint32_t dpi = system_dpi();
  return dpi == 96 ? physical : scaled(physical, dpi / 96.0);
}

Point X11Desktop::to_thread(Point physical) {
  Rect r = to_thread(Rect{physical.x, physical.y, physical.x, physical.y});
  return Point{r.left, r.top};
}

std::optional<DpiAwareness> X11Desktop::set_thread_dpi_awareness(DpiAwareness awareness) {
  // Returns the previous setting, so a caller can put it back when done.
  return std::exchange(t_awareness, awareness);
}

DpiAwareness X11Desktop::thread_dpi_awareness() { return t_awareness; }

std::vector<MonitorInfo> X11Desktop::monitors() {
  // Read before the block below, since system_dpi takes the connection's mutex itself.
  const std::uint32_t dpi = system_dpi();
  std::vector<MonitorInfo> out;
  std::optional<Rect> work;
  {
    std::lock_guard lock(x_->mutex);
    if (auto area = x_->cardinals(x_->root, x_->atoms.net_workarea, x_->atoms.cardinal); area && area->size() >= 4) {
      const auto& a = *area;
      // The property holds x, y, width and height for each virtual desktop; the first four values
      // are used.
      work = Rect{static_cast<std::int32_t>(a[0]), static_cast<std::int32_t>(a[1]),
                  static_cast<std::int32_t>(a[0] + a[2]), static_cast<std::int32_t>(a[1] + a[3])};
    }
    int count = 0;
    XRRMonitorInfo* found = x_->has_randr ? XRRGetMonitors(x_->display, x_->root, True, &count) : nullptr;
    for (int i = 0; i < count; ++i) {
      MonitorInfo info;
      // Counted from 1, as 0 means "no monitor". The handle is a position in this listing, so it
      // may mean another monitor after the layout changes.
      info.handle = i + 1;
      info.monitor = Rect{found[i].x, found[i].y, found[i].x + found[i].width, found[i].y + found[i].height};
      info.primary = found[i].primary != 0;
      out.push_back(info);
    }
    if (found != nullptr) XRRFreeMonitors(found);
    if (out.empty()) {
      MonitorInfo whole;
      whole.handle = 1;
      whole.monitor = Rect{0, 0, DisplayWidth(x_->display, x_->screen), DisplayHeight(x_->display, x_->screen)};
      out.push_back(whole);
    }
  }
  // The list cannot be empty here, because the whole screen stands in when no monitor is reported;
  // front() relies on that.
  if (std::ranges::none_of(out, &MonitorInfo::primary)) out.front().primary = true;
  for (auto& info : out) {
    info.dpi = dpi;
    // One work area spans the whole screen; each monitor gets its part of it.
    info.work_area = info.monitor;
    // With a work area of 0,30 to 3840,1080, a monitor at 1920,0 to 3840,1080 gets 1920,30 to
    // 3840,1080. A monitor outside the work area keeps its full size, as cutting would turn its
    // rectangle inside out.
    if (work && overlap(*work, info.monitor) > 0) {
      info.work_area = Rect{std::max(work->left, info.monitor.left), std::max(work->top, info.monitor.top),
                            std::min(work->right, info.monitor.right), std::min(work->bottom, info.monitor.bottom)};
    }
    // Done last, so that the cutting above compares physical pixels with physical pixels. The dpi
    // field keeps the system value even for an unaware thread.
    info.monitor = to_thread(info.monitor);
    info.work_area = to_thread(info.work_area);
  }
  return out;
}

MonitorHandle X11Desktop::monitor_from_rect(Rect rect, bool nearest) {
  const auto all = monitors();
  MonitorHandle best = 0;
  std::int64_t best_overlap = 0;
  for (const auto& m : all) {
    // The rectangle must be in the calling thread's coordinates, as monitors() returns them. On
    // equal overlap the monitor listed first wins.
    if (auto o = overlap(rect, m.monitor); o > best_overlap) {
      best_overlap = o;
      best = m.handle;
    }
  }
  // An empty rectangle overlaps nothing, so it gets 0 here unless the nearest is wanted; then a
  // monitor that contains it has distance 0 and is chosen.
  if (best != 0 || !nearest || all.empty()) return best;
  auto closest = std::ranges::min_element(all, {}, [&](const MonitorInfo& m) { return distance(rect, m.monitor); });
  return closest->handle;
}

std::optional<MonitorInfo> X11Desktop::monitor_info(MonitorHandle monitor) {
  // The monitors are listed afresh, so a handle whose monitor is gone gives an empty result.
  for (auto& m : monitors()) {
    if (m.handle == monitor) return m;
  }
  return std::nullopt;
}

// Windows have no DPI of their own here: an existing one gets the system value, a missing one 0.
std::uint32_t X11Desktop::dpi_for_window(WindowHandle window) { return is_window(window) ? system_dpi() : 0; }

// ---- automation ------------------------------------------------------------------------------

void X11Desktop::set_automation(std::unique_ptr<Uia> automation) { automation_ = std::move(automation); }
ComInit X11Desktop::com_initialize(Apartment apartment) {
  // Without an installed automation there is nothing to initialise, and success lets the caller go
  // on to create_automation. No lock guards automation_, so set it before other threads make these
  // calls.
  return automation_ ? automation_->com_initialize(apartment) : ComInit::Ok;
}
void X11Desktop::com_uninitialize() {
  if (automation_) automation_->com_uninitialize();
}
std::shared_ptr<Automation> X11Desktop::create_automation() {
  if (automation_) return automation_->create_automation();
  return std::make_shared<EmptyAutomation>();
}

// ---- registry and files ----------------------------------------------------------------------

std::optional<std::u16string> X11Desktop::string_value(Hive, std::u16string_view, std::u16string_view) {
  // There is no registry here, so every lookup reads as a value that is not set.
  return std::nullopt;
}
std::optional<std::string> X11Desktop::folder_variable(std::string_view) { return std::nullopt; }

bool X11Desktop::is_file(std::string_view path) {
  std::error_code ec;
  // Links are followed, and a path that cannot be examined counts as no file instead of throwing.
  return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

std::optional<std::vector<std::string>> X11Desktop::list_folder(std::string_view path) {
  std::error_code ec;
  std::filesystem::directory_iterator it{std::filesystem::path(path), ec};
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  // Bare names without the folder, subfolders included, in whatever order the file system gives.
  // An empty folder gives an empty list, one that cannot be opened no list.
  for (const auto& entry : it) names.push_back(entry.path().filename().string());
  return names;
}

}  // namespace desktop::x11
