// The GTK smoke's checks of global shortcuts against real X grabs, pressed through XTest: the
// shell registers, reports, refuses a taken one and unregisters; the program's hotkey probes and
// its check after start see what another client holds.
#include "tools/gtk_smoke/harness.h"
// (X first: see harness.h)

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "assistant/hotkeys.h"
#include "core/app_state.h"
#include "platform/sys/channel.h"
#include "tools/gtk_smoke/checks.h"

namespace smoke {

void check_shortcuts(const shell::App& app, Checks& checks, Seen& seen) {
  const shell::Shortcut ctrl_alt_s{shell::mods::kCtrl | shell::mods::kAlt, 37};
  const shell::Shortcut ctrl_alt_j{shell::mods::kCtrl | shell::mods::kAlt, 28};
  auto& backend = app.backend();
  auto registered = backend.register_shortcut(ctrl_alt_s);
  auto again = backend.register_shortcut(ctrl_alt_s);
  checks.expect("shortcut registers once", registered && !again && backend.is_shortcut_registered(ctrl_alt_s),
                registered ? (again ? "second registration passed" : again.error()) : registered.error());

  Display* display = XOpenDisplay(nullptr);
  if (!display) return checks.fail("shortcut press and release", "cannot open the display");
  press(display, {XK_Control_L, XK_Alt_L, XK_s});
  const bool both = seen.wait([&] { return seen.shortcuts.size() >= 2; });
  {
    std::lock_guard lock(seen.mutex);
    const bool ok = both && seen.shortcuts.size() == 2 && seen.shortcuts[0].id == 589861 &&
                    seen.shortcuts[0].state == shell::ShortcutState::Pressed && seen.shortcuts[1].id == 589861 &&
                    seen.shortcuts[1].state == shell::ShortcutState::Released;
    checks.expect("shortcut press and release reach the handler with the shell's id", ok,
                  fmt::format("{} events", seen.shortcuts.size()));
  }

  // Another client holds Ctrl+Alt+J.
  XGrabKey(display, XKeysymToKeycode(display, XK_j), ControlMask | Mod1Mask, DefaultRootWindow(display), False,
           GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  auto taken = backend.register_shortcut(ctrl_alt_j);
  checks.expect("shortcut held by another client is reported as taken",
                !taken && taken.error().find("taken") != std::string::npos &&
                    !backend.is_shortcut_registered(ctrl_alt_j),
                taken ? "registered" : taken.error());
  XCloseDisplay(display);
  auto removed = backend.unregister_shortcut(ctrl_alt_s);
  checks.expect("shortcut unregisters", removed && !backend.is_shortcut_registered(ctrl_alt_s),
                removed ? "" : removed.error());
}

// The program's hotkey probes and start-up check against real X grabs: another client holding
// Ctrl+Alt+Space makes it taken (and the check after start reports it), letting go makes it free
// again; a registered hotkey pressed through XTest reaches the program's shortcut handler.
void check_program_hotkeys(const shell::App& app, Checks& checks) {
  shell::App program = app;
  const shell::Shortcut summon = *assistant::parse_hotkey_id("ctrl_alt_space");
  Display* other = XOpenDisplay(nullptr);
  if (!other) return checks.fail("hotkey held by another client", "cannot open the display");
  const KeyCode space = XKeysymToKeycode(other, XK_space);
  XGrabKey(other, space, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  auto taken = assistant::probe_and_record_hotkey(program, "ctrl_alt_space");
  checks.expect("a hotkey another client holds probes as taken",
                taken.free == false && taken.by == std::string(assistant::kHeldByOther) &&
                    !program.backend().is_shortcut_registered(summon),
                Json(taken).dump());

  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Json> conflicts;
  const auto listener = program.listen("hotkey-conflict", [&](const Json& payload) {
    std::lock_guard lock(mutex);
    conflicts.push_back(payload);
    arrived.notify_all();
  });
  // An autostart: the check reports without opening the settings window.
  assistant::verify_hotkey_at_start(program, "ctrl_alt_space", 1);
  {
    std::unique_lock lock(mutex);
    const bool got = arrived.wait_for(lock, 5s, [&] { return !conflicts.empty(); });
    checks.expect("the check after start emits hotkey-conflict for a hotkey recorded as taken",
                  got && conflicts.size() == 1 && conflicts[0]["id"] == "ctrl_alt_space" &&
                      conflicts[0]["free"] == false && conflicts[0]["by"] == assistant::kHeldByOther,
                  got ? conflicts[0].dump() : "nothing emitted");
  }
  program.unlisten(listener);

  XUngrabKey(other, space, ControlMask | Mod1Mask, DefaultRootWindow(other));
  XSync(other, False);
  auto free = assistant::probe_and_record_hotkey(program, "ctrl_alt_space");
  auto function_key = assistant::probe_and_record_hotkey(program, "custom:control+alt+F5|Ctrl+Alt+F5");
  checks.expect("a hotkey let go probes as free and is not kept",
                free.free == true && function_key.free == true && !program.backend().is_shortcut_registered(summon),
                Json(free).dump() + " " + Json(function_key).dump());

  // The summon hotkey registered and pressed: a waiting probe slot receives both events from the
  // program's own handler.
  auto registered = program.backend().register_shortcut(summon);
  auto channel = std::make_shared<sys::Channel<shell::ShortcutEvent>>(8);
  auto& state = program.state<app::AppState>();
  state.hotkey_probe.set(app::HotkeyProbe{summon.id(), channel});
  press(other, {XK_Control_L, XK_Alt_L, XK_space});
  std::vector<shell::ShortcutEvent> events;
  for (int i = 0; i < 250 && events.size() < 2; ++i) {
    while (auto event = channel->try_recv()) events.push_back(*event);
    if (events.size() < 2) std::this_thread::sleep_for(20ms);
  }
  state.hotkey_probe.set(std::nullopt);
  checks.expect("a registered hotkey pressed through XTest reaches the shortcut handler as press and release",
                registered && events.size() == 2 && events[0].id == summon.id() &&
                    events[0].state == shell::ShortcutState::Pressed && events[1].id == summon.id() &&
                    events[1].state == shell::ShortcutState::Released,
                registered ? fmt::format("{} events", events.size()) : registered.error());
  (void)program.backend().unregister_shortcut(summon);
  state.hotkey_conflict.set(std::nullopt);  // the tray checks that follow expect no conflict line
  XCloseDisplay(other);
}

}  // namespace smoke
