#include "inline/runtime.h"

#include <chrono>
#include <future>

#include "inline/control.h"
#include "inline/hooks.h"
#include "inline/state.h"
#include "platform/desktop/desktop.h"
#include "platform/sys/log.h"
#include "platform/sys/system.h"
#include "platform/sys/workers.h"

namespace inline_ {
namespace {

using namespace std::chrono_literals;

constexpr auto kHookReportPoll = 50ms;
constexpr auto kHookReportLimit = 3000ms;
constexpr double kDebugOpacity = 210.0 / 255.0;

shell::WindowConfig ghost_config() {
  shell::WindowConfig c;
  c.label = kGhostWindow;
  c.url = "index.html";
  c.title = "Vuvodidizo";
  c.width = 1;
  c.height = 1;
  c.resizable = false;
  c.decorations = false;
  c.transparent = true;
  c.shadow = false;
  c.always_on_top = true;
  c.skip_taskbar = true;
  c.focus = false;
  c.focusable = false;  // never takes the activation from the application under it
  c.override_redirect = true;  // placed at the caret by us, never framed or moved by a window manager
  c.visible = false;
  c.maximizable = false;
  c.minimizable = false;
  c.closable = false;
  c.drag_drop_enabled = false;
  return c;
}

shell::WindowConfig debug_config() {
  shell::WindowConfig c;
  c.label = kDebugWindow;
  c.url = "index.html";
  c.title = "Vuvodidizo - автоподсказки";
  c.width = 480;
  c.height = 430;
  c.min_width = 420;
  c.min_height = 380;
  c.always_on_top = true;
  c.visible = false;
  // Shown only when asked for: until then its page is not loaded (it holds a heap of its own in
  // the web process), and the diagnostics wait for it.
  c.load_when_shown = true;
  return c;
}

// Builds both overlays; the error is the reason the runtime cannot show anything.
std::expected<void, std::string> build_surfaces(shell::App& app) {
  auto ghost = app.create_window(ghost_config());
  if (!ghost) return std::unexpected(ghost.error());
  // Clicks must reach the application under the ghost.
  if (auto through = (*ghost)->set_ignore_cursor_events(true); !through) return std::unexpected(through.error());
  auto debug = app.create_window(debug_config());
  if (!debug) return std::unexpected(debug.error());
  // The diagnostics float over the application they describe, which shows through them.
  if (auto see_through = (*debug)->set_opacity(kDebugOpacity); !see_through)
    return std::unexpected(see_through.error());
  return {};
}

// The hook thread: installs the low-level keyboard and mouse hooks and keeps them while the
// process runs; the hooks' procedures run on this thread while it waits (on X11, on the
// desktop's own recording thread). Reports whether both hooks are in place.
bool start_hook_thread(std::stop_token runtime_stop) {
  auto ready = std::make_shared<std::promise<bool>>();
  auto reported = ready->get_future();
  auto started = sys::process_workers().try_start("inline-hooks", [ready](std::stop_token stop) {
    desktop::Desktop* current = desktop::try_current();
    if (!current) {
      ready->set_value(false);
      return;
    }
    desktop::Desktop& desk = *current;
    auto keyboard = desk.set_keyboard_hook(
        [](int code, desktop::KeyMessage message, const desktop::KeyboardHookEvent& event) noexcept {
          return inline_keyboard_hook(desktop_hook_env(), code, message, event);
        });
    auto mouse = desk.set_mouse_hook(
        [](int code, desktop::MouseMessage message, const desktop::MouseHookEvent& event) noexcept {
          return inline_mouse_hook(desktop_hook_env(), code, message, event);
        });
    bool installed = keyboard != 0 && mouse != 0;
    ready->set_value(installed);
    if (installed) {
      while (sys::sleep_unless_stopped(sys::real_clock(), std::chrono::hours(1), stop)) {
      }
    }
    if (keyboard != 0) desk.unhook(keyboard);
    if (mouse != 0) desk.unhook(mouse);
  });
  if (!started) {
    runtime_error_line(started.error());
    return false;
  }
  // A hook thread that does not answer within 3 s leaves the runtime without keys.
  for (auto waited = 0ms; reported.wait_for(kHookReportPoll) != std::future_status::ready; waited += kHookReportPoll) {
    if (runtime_stop.stop_requested() || waited >= kHookReportLimit) return false;
  }
  try {
    return reported.get();
  } catch (const std::future_error&) {
    return false;  // the hook thread failed before it could say
  }
}

std::atomic<RuntimeLoopBody> installed_loop{nullptr};

}  // namespace

void runtime_error_line(const std::string& reason) {
  sys::err_line(sys::windows_wording_or("автоподсказки Windows: ", "автоподсказки: ") + reason);
}

void install_runtime_loop(RuntimeLoopBody body) noexcept { installed_loop.store(body); }

void inline_thread_main(shell::App app, std::shared_ptr<RuntimeChannel> channel, std::stop_token stop,
                        sys::Clock& clock) {
  if (auto built = build_surfaces(app); !built) {
    runtime_error_line(built.error());
    publish_inline_runtime(app);
    channel->close();  // later messages are refused, not left waiting
    return;
  }
  const bool hooks_ready = start_hook_thread(stop);
  app.state<State>().available.exchange(hooks_ready);
  publish_inline_runtime(app);
  if (RuntimeLoopBody body = installed_loop.load()) body(app, *channel, hooks_ready, stop, clock);
  channel->close();  // the loop has ended: later messages are refused, not left waiting
}

std::expected<void, std::string> start_inline_runtime(shell::App& app) {
  auto& state = app.state<State>();
  if (state.started.exchange(true)) {
    if (auto failure = state.start_failure.get()) return std::unexpected(*failure);
    return {};
  }
  auto fail = [&](std::string reason) -> std::expected<void, std::string> {
    state.start_failure.set(reason);
    return std::unexpected(std::move(reason));
  };
  if (!installed_loop.load()) return fail("Inline runtime loop is not installed");
  auto channel = std::make_shared<RuntimeChannel>();
  if (!fill_runtime_sender(channel)) return fail("Inline runtime already initialized");
  auto started = sys::process_workers().try_start("windows-inline", [app, channel](std::stop_token stop) {
    inline_thread_main(app, channel, stop, sys::real_clock());
  });
  if (!started) {
    channel->close();
    return fail(started.error());
  }
  return {};
}

namespace testing {
void stop_runtime() {
  sys::process_workers().stop_and_join();
  replace_runtime_sender(nullptr);
}
}  // namespace testing

}  // namespace inline_
