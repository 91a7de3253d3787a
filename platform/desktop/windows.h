// Windows and processes: the foreground window and its owner chain, window state and geometry,
// top-level enumeration in z-order, process identity, the cursor and opening documents.
//
// Every call may fail the way the system call it stands for fails; failures are "nothing",
// false or 0, never an exception. Coordinates follow the calling thread's DPI awareness.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/types.h"

namespace desktop {

enum class ShowCommand {
  Hide,            // hidden, loses activation
  ShowNormal,      // shown and activated
  Restore,         // un-minimised and shown
  ShowNoActivate,  // shown without taking the focus
  Minimize,
};

struct WindowThreadProcess {
  ThreadId thread = 0;
  ProcessId pid = 0;
};

struct ProcessEntry {
  ProcessId pid = 0;
  std::u16string exe_file;  // executable file name only, as the process list reports it
};

class Windows {
 public:
  virtual ~Windows() = default;

  // 0 when no window is in front.
  virtual WindowHandle foreground_window() = 0;
  // The window at the top of the owner chain (the window itself when it has no owner); 0 for
  // a handle that is not a window.
  virtual WindowHandle root_owner(WindowHandle window) = 0;
  // Creating thread and process of a window; nothing for a handle that is not a window.
  virtual std::optional<WindowThreadProcess> window_thread_process(WindowHandle window) = 0;
  virtual ProcessId current_process_id() = 0;
  virtual ThreadId current_thread_id() = 0;

  virtual bool is_window(WindowHandle window) = 0;
  virtual bool is_window_visible(WindowHandle window) = 0;
  virtual bool is_minimized(WindowHandle window) = 0;
  // True when the window was visible before the call.
  virtual bool show_window(WindowHandle window, ShowCommand command) = 0;
  // The system may refuse to switch the foreground; false then.
  virtual bool set_foreground_window(WindowHandle window) = 0;

  virtual std::optional<Rect> window_rect(WindowHandle window) = 0;
  // Client area in client coordinates (left and top are 0).
  virtual std::optional<Rect> client_rect(WindowHandle window) = 0;
  virtual std::optional<Point> client_to_screen(WindowHandle window, Point client_point) = 0;
  // Visible and hidden top-level windows, top of the z-order first; nothing when the
  // enumeration fails.
  virtual std::optional<std::vector<WindowHandle>> top_level_windows() = 0;

  // Full image path of a process as UTF-16 units (may hold unpaired surrogates); nothing when
  // the process cannot be opened or queried.
  virtual std::optional<std::u16string> process_image_path(ProcessId pid) = 0;
  // The running processes; nothing when the snapshot fails.
  virtual std::optional<std::vector<ProcessEntry>> running_processes() = 0;

  virtual std::optional<Point> cursor_pos() = 0;
  // Opens a path or URL with its associated program. Returns the system's instance code: a
  // value greater than 32 means success.
  virtual std::intptr_t shell_open(const std::u16string& target) = 0;
};

}  // namespace desktop
