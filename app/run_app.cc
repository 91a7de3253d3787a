#include "app/run_app.h"

#include <memory>
#include <optional>

#include "app/dispatch.h"
#include "app/launch.h"
#include "app/setup_hook.h"
#include "app/window_events.h"
#include "assistant/shortcuts.h"
#include "core/app_state.h"
#include "core/runtime.h"
#include "inline/control.h"
#include "inline/state.h"
#include "platform/desktop/unavailable.h"
#include "platform/sys/fatal.h"
#include "platform/sys/log.h"
#include "platform/sys/workers.h"

namespace app {

desktop::Desktop& unavailable_desktop() {
  static desktop::UnavailableDesktop none(
      "this platform has no desktop backend yet, so other applications cannot be read, typed into or captured");
  return none;
}

int run_app(RunOptions options) {
  desktop::set_current(options.desktop ? options.desktop : &unavailable_desktop());
  shell::Builder builder;
  builder.plugin_single_instance(handle_second_launch)
      .plugin_clipboard()
      .plugin_deep_links()
      .plugin_updater()
      .plugin_global_shortcuts(assistant::on_global_shortcut);
  builder.manage(std::make_shared<inline_::State>());
  builder.manage(std::make_shared<AppState>());
  // Changing the environment races with every thread that reads it, so the markers of a
  // self-restart are taken now, while this is the only thread, and the set-up hook reads them.
  RestartMarkers markers;
  try {
    markers = take_restart_markers(*options.env);
  } catch (const sys::FatalError& e) {
    sys::err_line(std::string("start-up failed: ") + e.what());
    return kFatalExitCode;
  }
  builder.manage(std::make_shared<RestartMarkers>(markers));
  builder.invoke_handler(dispatch_command).setup(setup_app).on_window_event(on_window_event);
  builder.args(options.args, options.cwd).program(options.program);

  // The context is built on a thread with a large stack; the main thread only waits for it.
  std::optional<shell::Context> context;
  bool failed = false;
  auto thread = options.spawn(sys::ThreadOptions{"app-context", kContextThreadStack}, [&] {
    try {
      context = options.make_context();
    } catch (const std::exception& e) {
      failed = true;
      sys::err_line(std::string("the generated application context failed during its creation: ") + e.what());
    } catch (...) {
      failed = true;
      sys::err_line("the generated application context failed during its creation");
    }
  });
  if (!thread) {
    sys::err_line("unable to create thread with 8MiB stack: " + thread.error());
    return kFatalExitCode;
  }
  thread->join();
  if (failed || !context) return kFatalExitCode;

  auto runner = builder.build(options.backend, std::move(*context));
  if (!runner) {
    sys::err_line("error while building the application: " + runner.error());
    return kFatalExitCode;
  }
  // A second instance has handed its arguments over and touches nothing.
  if ((*runner)->handed_over()) return 0;
  const int code = (*runner)->run(on_run_event);
  // The loop has ended: no worker or delayed action may touch the application any more.
  sys::process_workers().stop_and_join();
  async_runtime().shut_down();
  return code;
}

void on_run_event(shell::App& app, const shell::RunEvent& event) {
  if (event.kind != shell::RunEventKind::Exit) return;
  inline_::inline_control(app, shell::Json{{"op", "stop"}});
}

}  // namespace app
