// What every group of the GTK smoke's checks shares: the PASS / FAIL lines, what the shell hands
// to native code for the checks to wait on, the program's error-stream lines, and the ways to act
// on a page (run a script, wait for it, call a command) and on the X display (press keys,
// photograph the screen, start a second instance).
//
// Thread-safety: Checks, Seen and ErrLines may be used from any thread; the page helpers from any
// thread but the event loop's (each call waits for the loop).
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include "platform/shell/gtk/x11.h"
// (X first: see x11.h)
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/gtk/gtk_probe.h"
#include "platform/shell/shell.h"

namespace smoke {

using namespace std::chrono_literals;
using shell::Json;
namespace probe = shell::gtk::probe;

// The window the smoke creates at run time for its probe page, and the windows the program declares.
inline constexpr char kProbeLabel[] = "smoke-probe";
inline constexpr const char* kDeclared[] = {"main", "setup", "selection-hint", "updates"};

class Checks {
 public:
  void pass(const std::string& name);
  void fail(const std::string& name, const std::string& why);
  void expect(const std::string& name, bool ok, const std::string& why) { ok ? pass(name) : fail(name, why); }
  bool failed() const { return failed_; }

 private:
  std::atomic<bool> failed_{false};
};

// The program's error-stream lines, kept as they are written to stderr.
struct ErrLines {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// What the shell hands to native code, for the checks to wait on. Every field is guarded by `mutex`.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<shell::ShortcutEvent> shortcuts;
  std::vector<std::string> menu_items;
  std::vector<std::string> second_args;
  std::string second_cwd;
  int second_launches = 0;
  int frame_calls = 0;  // page calls made by a frame that must never have loaded
  int exit_events = 0;

  template <typename Pred>
  bool wait(Pred pred, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, pred);
  }
  template <typename Fn>
  void update(Fn fn) {
    {
      std::lock_guard lock(mutex);
      fn();
    }
    changed.notify_all();
  }
};

// Equal as JSON values; key order is not part of the value.
bool same(const Json& a, const Json& b);

// Polls a page until `body` returns true.
bool wait_in_page(const shell::App& app, const std::string& label, const std::string& body,
                  std::chrono::milliseconds timeout = 20s);
bool wait_loaded(const shell::App& app, const std::string& label, std::chrono::milliseconds timeout = 20s);

// Runs a command from a page and returns {"ok": …} or {"err": …}.
Json invoke(const shell::App& app, const std::string& label, const std::string& name, const Json& args);

// Presses and releases a shortcut through the XTest extension.
void press(Display* display, std::initializer_list<KeySym> keys);

// Writes a region of the X screen as PNG: what a person sees, every window stacked as shown.
bool capture_screen(int x, int y, unsigned width, unsigned height, const std::filesystem::path& file);

// Starts this program again as `<self> --second <link>`; its process id, or nothing when it
// cannot be started.
std::optional<pid_t> start_second(const std::string& self, const std::string& link);

}  // namespace smoke
