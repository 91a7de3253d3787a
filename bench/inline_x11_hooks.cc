// Cost of the program's keyboard hook on X11 per key event, on the desktop's recording thread:
// the hook procedure with the real desktop behind it (its foreground read is a request to the X
// server; the modifiers come from the recorded stream), timed event by event, with the keys typed
// by a second client through XTest as a keyboard's would come. Needs an X display (run it under
// Xvfb); without one it says so and ends. VUVO_HOOK_EVENTS sets the number of events (default 2000).
// Instructions per event: bench/hook-instructions.sh counts the recording thread's dispatch
// (Hooks::on_key with the procedure under it) with callgrind when a display is there.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "inline/hooks.h"
#include "inline/shared.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/x11/x11_desktop.h"

// Last: Xlib's macros would otherwise rename the program's own names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

int main() {
  using namespace std::chrono;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    std::puts("bench_inline_x11_hooks: no X display, nothing measured");
    return 0;
  }
  auto desk = desktop::x11::X11Desktop::open();
  if (!desk) {
    std::printf("bench_inline_x11_hooks: %s\n", desk.error().c_str());
    return 1;
  }
  desktop::set_current(desk->get());
  const char* wanted = std::getenv("VUVO_HOOK_EVENTS");
  const std::size_t events = wanted ? std::strtoul(wanted, nullptr, 10) : 2000;

  // A field followed in a window that is not in front: every key-down reads the modifiers and the
  // foreground window and voids the (absent) suggestion, the most a common key costs.
  inline_::target_window.store(1);
  std::mutex mutex;
  std::vector<double> micros;
  micros.reserve(events);
  const desktop::HookHandle hook = (*desk)->set_keyboard_hook(
      [&](int code, desktop::KeyMessage message, const desktop::KeyboardHookEvent& e) {
        const auto start = steady_clock::now();
        const auto verdict = inline_::inline_keyboard_hook(inline_::desktop_hook_env(), code, message, e);
        const double spent = duration<double, std::micro>(steady_clock::now() - start).count();
        std::lock_guard lock(mutex);
        micros.push_back(spent);
        return verdict;
      });
  if (hook == 0) {
    std::puts("bench_inline_x11_hooks: the hook could not be installed");
    return 1;
  }
  Display* typist = XOpenDisplay(nullptr);
  const KeyCode k = XKeysymToKeycode(typist, XK_k);
  for (std::size_t i = 0; i < events / 2; ++i) {
    XTestFakeKeyEvent(typist, k, True, CurrentTime);
    XTestFakeKeyEvent(typist, k, False, CurrentTime);
    if (i % 25 == 0) XSync(typist, False);
  }
  XSync(typist, False);
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lock(mutex);
      if (micros.size() >= events) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  (*desk)->unhook(hook);
  XCloseDisplay(typist);
  std::lock_guard lock(mutex);
  std::ranges::sort(micros);
  if (micros.empty()) {
    std::puts("bench_inline_x11_hooks: no event reached the hook");
    return 1;
  }
  std::printf(
      "X11 keyboard hook procedure on the recording thread: %zu events, median %.1f us, 90th percentile %.1f us\n",
      micros.size(), micros[micros.size() / 2], micros[micros.size() * 9 / 10]);
  desktop::set_current(nullptr);
  return 0;
}
