// The Xvfb smoke program of the GTK backend: starts the real shell, runs the groups of checks
// (checks.h) in order, writes screenshots, and prints one PASS or FAIL line per check and a last
// line for the whole run.
//
//   gtk_smoke <output folder>        the run (ends with exit code 0 only when every check passed)
//   gtk_smoke --second <args…>       a second start: must hand its arguments over and end
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/shell/gtk/gtk_backend.h"
#include "platform/sys/env.h"
#include "platform/sys/log.h"
#include "platform/sys/thread.h"
#include "platform/sys/workers.h"
#include "tools/gtk_smoke/checks.h"
#include "tools/gtk_smoke/harness.h"
#include "tools/gtk_smoke/program.h"

using namespace smoke;

namespace {

int second_instance(int argc, char** argv) {
  Seen seen;
  auto builder = make_builder(seen, std::vector<std::string>(argv + 2, argv + argc));
  auto runner = builder.build(shell::gtk::backend_factory(), make_context());
  if (!runner) {
    std::fprintf(stderr, "second instance: %s\n", runner.error().c_str());
    return 3;
  }
  return (*runner)->handed_over() ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  shell::gtk::prepare_process();  // the pages drawn as the program draws them
  if (argc >= 2 && std::string_view(argv[1]) == "--second") return second_instance(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: gtk_smoke <output folder>\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  const std::string self = sys::executable_path().value_or(argv[0]).string();
  // Nothing may hang the run: the whole program is bounded. This watchdog is the one thread
  // left detached on purpose: it must outlive anything that hangs, and it ends the process.
  std::thread([] {
    std::this_thread::sleep_for(150s);
    std::printf("FAIL smoke run timed out\n");
    std::fflush(stdout);
    std::_Exit(2);
  }).detach();

  Checks checks;
  ErrLines err;
  sys::set_err_sink([&err](std::string_view line) {
    {
      std::lock_guard lock(err.mutex);
      err.lines.emplace_back(line);
    }
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  });
  for (const auto& outcome : shell::conformance::run(conformance_driver())) {
    checks.expect("shell port: " + outcome.name, outcome.passed, outcome.detail);
  }

  Seen seen;
  auto builder = make_builder(seen, {});
  std::optional<sys::Thread> driver;
  const Json early = {{"early", true}};
  builder.setup([&](shell::App& app) -> shell::Status {
    for (const char* label : kDeclared) {
      auto window = app.window(label);
      checks.expect(fmt::format("window {} exists when the set-up hook runs", label), window != nullptr, "missing");
    }
    app.backend().on_menu_event([&seen](shell::App&, const std::string& id) {
      seen.update([&] { seen.menu_items.push_back(id); });
    });
    // The checks run off the event loop, as program threads would, one group after another: later
    // ones start from what earlier ones left (the probe page's state, windows, stored settings).
    auto started = sys::spawn_thread({"smoke-checks"}, [&, app] {
      shell::WindowConfig probe_window;
      probe_window.label = kProbeLabel;
      probe_window.url = "smoke/probe.html";
      probe_window.width = 420;
      probe_window.height = 300;
      auto created = app.create_window(probe_window);
      app.emit_to(kProbeLabel, "smoke-event", early);  // before its page has loaded
      checks.expect("window created at run time", created.has_value(), created ? "" : created.error());
      checks.expect("probe page loads", wait_loaded(app, kProbeLabel), "not loaded");
      check_windows(app, checks);
      check_load_when_shown(app, checks);
      check_web_data(app, checks);
      check_policy(app, checks);
      check_bridge(app, checks);
      check_events(app, checks, early);
      check_navigation(app, checks);
      check_foreign_content(app, checks, seen);
      check_open_after_click(app, checks);
      check_window_ops(app, checks, out);
      check_update_window(app, checks, out);
      check_selection_hint(app, checks, out);
      check_onboarding_steps(app, checks, out);
      check_clipboard(app, checks);
      check_shortcuts(app, checks, seen);
      check_program_hotkeys(app, checks);
      check_tray(app, checks, seen);
      check_timers(app, checks);
      check_program_tray(app, checks);
      check_program_tray_flash(app, checks, err);
      check_inline_debug_opacity(app, checks);
      check_popup_looks(app, checks, out);
      check_inline_ghost(app, checks, out);
      check_settings_tabs(app, checks, out);
      check_settings_document_import(app, checks);
      check_second_instance(checks, seen, self);
      check_hostile_senders(app, checks, seen, self);
      check_error_answer(app, checks);
      app.exit(checks.failed() ? 1 : 0);
    });
    if (!started) return std::unexpected(started.error());
    driver = std::move(*started);
    return {};
  });

  auto runner = builder.build(shell::gtk::backend_factory(), make_context());
  if (!runner) {
    std::printf("FAIL shell builds: %s\n", runner.error().c_str());
    return 1;
  }
  checks.expect("first instance owns the single-instance socket", !(*runner)->handed_over(), "handed over");
  const int code = (*runner)->run([&seen](shell::App&, const shell::RunEvent& event) {
    if (event.kind == shell::RunEventKind::Exit) seen.update([&] { ++seen.exit_events; });
  });
  if (driver && driver->joinable()) driver->join();
  sys::process_workers().stop_and_join();
  sys::set_err_sink({});  // the kept lines go with this scope
  checks.expect("loop ends with one exit event", seen.exit_events == 1, fmt::format("{} exit events", seen.exit_events));
  const bool ok = code == 0 && !checks.failed();
  std::printf("%s gtk smoke\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
