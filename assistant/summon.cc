#include "assistant/summon.h"

#include "app/core/app_state.h"
#include "assistant/foreground.h"
#include "assistant/popup.h"
#include "inline/control.h"
#include "platform/desktop/desktop.h"
#include "platform/sys/fatal.h"
#include "platform/sys/log.h"
#include "platform/sys/workers.h"

namespace assistant {

void trigger_summon(shell::App& app) {
  if (foreground_pid() == own_pid()) {
    auto main = app.window("main");
    auto visible = main ? main->is_visible() : shell::Result<bool>(false);
    if (main && visible && *visible && main_in_front(*main)) {
      app.emit("retry-summon");
    }
    return;
  }
  auto worker = app.try_state<SummonWorker>();
  if (!worker || !worker->capture) {
    // Never a silent no-op: say why nothing can be captured.
    std::string reason = "no capture service is installed";
    if (auto* desktop = desktop::try_current(); desktop && desktop->unavailable_reason()) {
      reason = *desktop->unavailable_reason();
    }
    sys::err_line("summon: nothing can be captured: " + reason);
    return;
  }
  auto& state = app.state<app::AppState>();
  if (state.summon_busy.exchange(true)) return;
  pause_inline(app, 60);
  auto started = sys::process_workers().start("summon", [app, worker](std::stop_token) mutable {
    struct Release {
      shell::App& app;
      ~Release() { app.state<app::AppState>().summon_busy.store(false); }
    } release{app};
    worker->capture(app);
  });
  if (!started) {
    state.summon_busy.store(false);
    throw sys::FatalError("failed to spawn thread: " + started.error());
  }
}

std::atomic<bool>& cloud_ocr_enabled() {
  static std::atomic<bool> on{false};
  return on;
}

void set_cloud_ocr(shell::App& app, bool on) {
  cloud_ocr_enabled().store(on);
  inline_::inline_control(app, shell::Json{{"op", "cloud"}, {"value", on}});
}

}  // namespace assistant
