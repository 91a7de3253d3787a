// One Xlib connection with the atoms and extensions the desktop uses, and the property reads
// every concern needs. Internal to the X11 desktop.
#pragma once

#include <X11/Xlib.h>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>


namespace desktop::x11 {

struct Atoms {
  Atom net_active_window, net_wm_pid, net_client_list, net_client_list_stacking, net_workarea, net_frame_extents,
      net_wm_state, net_wm_state_hidden, net_supporting_wm_check, wm_state, wm_change_state, wm_transient_for,
      cardinal, window, atom;
};

// Opens XInitThreads' way once per process: the GTK shell opens its own connection later.
std::expected<Display*, std::string> open_display(const std::string& name);

class Connection {
 public:
  static std::expected<std::unique_ptr<Connection>, std::string> open(const std::string& name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Every use of `display` holds this.
  std::mutex mutex;
  Display* display = nullptr;
  ::Window root = 0;
  int screen = 0;
  Atoms atoms{};
  bool has_randr = false;
  bool has_xres = false;
  bool has_shm = false;
  bool has_screensaver = false;

  // The 32-bit items of a property (as unsigned long, Xlib's way); nothing when absent or of
  // another type (`type` None accepts any).
  std::optional<std::vector<unsigned long>> cardinals(::Window window, Atom property, Atom type);
  std::optional<::Window> window_property(::Window window, Atom property);
  bool window_exists(::Window window);
  // The process of a window: _NET_WM_PID, else the client that created it (X-Resource).
  std::optional<unsigned long> window_pid(::Window window);

 private:
  explicit Connection(Display* display);
};

}  // namespace desktop::x11
