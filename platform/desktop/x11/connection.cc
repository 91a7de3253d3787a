#include "platform/desktop/desktop.h"

#include "platform/desktop/x11/connection.h"

#include <X11/Xatom.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>

#include <climits>
#include <memory>

namespace desktop::x11 {
namespace {

// Errors of our own connections are expected (a window closes while we read it); every call
// that can fail reports it through its result. GDK installs its own handler later, which
// ignores errors of displays it did not open.
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::expected<Display*, std::string> open_display(const std::string& name) {
  static std::once_flag threads;
  std::call_once(threads, [] {
    XInitThreads();
    XSetErrorHandler(ignore_error);
  });
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (display == nullptr) {
    const char* shown = name.empty() ? std::getenv("DISPLAY") : name.c_str();
    return std::unexpected("cannot open the X display " + std::string(shown ? shown : "(DISPLAY is not set)"));
  }
  return display;
}

std::expected<std::unique_ptr<Connection>, std::string> Connection::open(const std::string& name) {
  auto display = open_display(name);
  if (!display) return std::unexpected(display.error());
  return std::unique_ptr<Connection>(new Connection(*display));
}

Connection::Connection(Display* d) : display(d), root(DefaultRootWindow(d)), screen(DefaultScreen(d)) {
  auto intern = [&](const char* name) { return XInternAtom(display, name, False); };
  atoms.net_active_window = intern("_NET_ACTIVE_WINDOW");
  atoms.net_wm_pid = intern("_NET_WM_PID");
  atoms.net_client_list = intern("_NET_CLIENT_LIST");
  atoms.net_client_list_stacking = intern("_NET_CLIENT_LIST_STACKING");
  atoms.net_workarea = intern("_NET_WORKAREA");
  atoms.net_frame_extents = intern("_NET_FRAME_EXTENTS");
  atoms.net_wm_state = intern("_NET_WM_STATE");
  atoms.net_wm_state_hidden = intern("_NET_WM_STATE_HIDDEN");
  atoms.net_supporting_wm_check = intern("_NET_SUPPORTING_WM_CHECK");
  atoms.wm_state = intern("WM_STATE");
  atoms.wm_change_state = intern("WM_CHANGE_STATE");
  atoms.wm_transient_for = XA_WM_TRANSIENT_FOR;
  atoms.cardinal = XA_CARDINAL;
  atoms.window = XA_WINDOW;
  atoms.atom = XA_ATOM;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  has_randr = XRRQueryExtension(display, &event_base, &error_base) != 0;
  // Process ids of clients need version 1.2.
  has_xres = XResQueryExtension(display, &event_base, &error_base) != 0 &&
             XResQueryVersion(display, &major, &minor) != 0 && (major > 1 || (major == 1 && minor >= 2));
  has_shm = XShmQueryExtension(display) != 0;
  has_screensaver = XScreenSaverQueryExtension(display, &event_base, &error_base) != 0;
}

Connection::~Connection() {
  if (display != nullptr) XCloseDisplay(display);
}

std::optional<std::vector<unsigned long>> Connection::cardinals(::Window window, Atom property, Atom type) {
  if (window == 0) return std::nullopt;
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, False,
                                        type == None ? AnyPropertyType : type, &actual_type, &actual_format, &count,
                                        &after, &data);
  std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
  if (status != Success || actual_type == None || actual_format != 32) return std::nullopt;
  if (type != None && actual_type != type) return std::nullopt;
  const auto* items = reinterpret_cast<const unsigned long*>(data);
  return std::vector<unsigned long>(items, items + count);
}

std::optional<::Window> Connection::window_property(::Window window, Atom property) {
  auto items = cardinals(window, property, atoms.window);
  if (!items || items->empty() || items->front() == 0) return std::nullopt;
  return static_cast<::Window>(items->front());
}

bool Connection::window_exists(::Window window) {
  if (window == 0) return false;
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) != 0;
}

std::optional<unsigned long> Connection::window_pid(::Window window) {
  if (auto pid = cardinals(window, atoms.net_wm_pid, atoms.cardinal); pid && !pid->empty() && pid->front() != 0) {
    return pid->front();
  }
  if (!has_xres) return std::nullopt;
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(display, 1, &spec, &count, &values) != Success) return std::nullopt;
  std::optional<unsigned long> found;
  for (long i = 0; i < count; ++i) {
    const pid_t pid = XResGetClientPid(&values[i]);
    if (pid > 0) found = static_cast<unsigned long>(pid);
  }
  XResClientIdsDestroy(count, values);
  return found;
}

}  // namespace desktop::x11
