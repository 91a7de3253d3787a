#include "inline/runtime.h"

#include <chrono>
#include <future>

#include "inline/control.h"
#include "inline/hooks.h"
#include "inline/notice.h"
#include "inline/shared.h"
#include "inline/state.h"
#include "platform/desktop/desktop.h"
#include "platform/sys/log.h"
#include "platform/sys/workers.h"

namespace inline_ {
namespace {

using namespace std::chrono_literals;

constexpr auto kTick = 150ms;
constexpr auto kHookReportPoll = 50ms;

std::uint64_t elapsed_ms(sys::Clock& clock, sys::Instant start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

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
  return {};
}

// The hook thread: installs the low-level keyboard and mouse hooks and keeps them while the
// process runs; the hooks' procedures run on this thread while it waits. Reports whether both
// hooks are in place.
bool start_hook_thread(std::stop_token runtime_stop) {
  auto ready = std::make_shared<std::promise<bool>>();
  auto reported = ready->get_future();
  auto started = sys::process_workers().start("inline-hooks", [ready](std::stop_token stop) {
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
    sys::err_line("автоподсказки Windows: " + started.error());
    return false;
  }
  while (reported.wait_for(kHookReportPoll) != std::future_status::ready) {
    if (runtime_stop.stop_requested()) return false;
  }
  try {
    return reported.get();
  } catch (const std::future_error&) {
    return false;  // the hook thread failed before it could say
  }
}

void set_debug(shell::App& app, bool on) {
  auto& state = app.state<State>();
  if (state.debug.exchange(on) == on) return;
  if (auto window = app.window(kDebugWindow)) {
    auto shown = on ? window->show() : window->hide();
    if (!shown) sys::err_line("автоподсказки: " + shown.error());
  }
  publish_inline_runtime(app);
}

// The shown suggestion became void: nothing may stay on screen.
void hide_ghost(shell::App& app) {
  suggestion_ready.store(false);
  if (auto ghost = app.window(kGhostWindow)) {
    if (auto visible = ghost->is_visible(); visible && *visible) (void)ghost->hide();
  }
}

void runtime_loop(shell::App& app, RuntimeChannel& channel, std::stop_token stop, sys::Clock& clock) {
  auto& state = app.state<State>();
  RuntimeLoop loop;
  const sys::Instant start = clock.now();
  const bool hooks_ready = start_hook_thread(stop);
  state.available.exchange(hooks_ready);
  publish_inline_runtime(app);
  std::string last_notice;
  do {
    loop.now = elapsed_ms(clock, start);
    while (auto message = channel.try_recv()) apply_runtime_message(app, loop, *message);
    // The field, the requests and the suggestion come with the loop's later steps; until then
    // the line says whether suggestions are on and whether the keys can be followed.
    publish_notice(app, last_notice, compose_notice({.enabled = state.enabled.load(), .hooks_failed = !hooks_ready}));
  } while (sys::sleep_unless_stopped(clock, kTick, stop));
}

}  // namespace

void apply_runtime_message(shell::App& app, RuntimeLoop& loop, InlineRuntimeMessage& message) {
  auto* control = std::get_if<msg::Control>(&message);
  if (!control) return;  // input and capture messages come with the hooks and the capture step
  const shell::Json& op = control->op;
  std::string name = op.is_object() && op.contains("op") && op["op"].is_string() ? op["op"].get<std::string>() : "";
  if (name == "retry" || name == "cloud" || name == "enabled" || name == "suspend" || name == "excluded" ||
      name == "invalidate") {
    hide_ghost(app);
  }
  if (name == "debug") {
    set_debug(app, !app.state<State>().debug.load());
  } else if (name == "debug-hide") {
    set_debug(app, false);
  } else if (name == "surface-ready" && op.contains("label") && op["label"].is_string()) {
    loop.surfaces_ready.insert(op["label"].get<std::string>());
  } else if (name == "hotkey" && op.contains("label") && op["label"].is_string()) {
    loop.hotkey_label = op["label"].get<std::string>();
  } else if (name == "keyHint" && op.contains("value") && op["value"].is_boolean()) {
    loop.key_hint = op["value"].get<bool>();
  } else if (name == "suspend" && op.contains("seconds") && op["seconds"].is_number_unsigned()) {
    loop.suspended_until = loop.now + op["seconds"].get<std::uint64_t>() * 1'000;
  }
  // "stop" is not acted upon: the threads end with the process. A "reply" with no request out
  // is stale.
}

void inline_thread_main(shell::App app, std::shared_ptr<RuntimeChannel> channel, std::stop_token stop,
                        sys::Clock& clock) {
  if (auto built = build_surfaces(app); !built) {
    sys::err_line("автоподсказки Windows: " + built.error());
    publish_inline_runtime(app);
    channel->close();  // later messages are refused, not left waiting
    return;
  }
  runtime_loop(app, *channel, stop, clock);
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
  auto channel = std::make_shared<RuntimeChannel>();
  if (!fill_runtime_sender(channel)) return fail("Inline runtime already initialized");
  auto started = sys::process_workers().start("windows-inline", [app, channel](std::stop_token stop) {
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
