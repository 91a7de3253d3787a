// Cost of one synchronous page command through the dispatcher on the headless shell: lookup,
// argument decoding, the handler and the encoded answer (the reply only stores it).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

#include "app/command_table.h"
#include "app/dispatch.h"
#include "core/app_state.h"
#include "core/settings.h"
#include "inline/state.h"
#include "platform/shell/builder.h"
#include "platform/shell/headless/headless.h"

namespace {

// Holds one headless application with the state the commands need. Its members are filled in the
// constructor body, since the harness is only known once the builder has run.
struct BenchApp {
  BenchApp() {
    // The process id keeps benchmark runs going on at the same time out of each other's folder.
    dir = std::filesystem::temp_directory_path() / ("vuvo-bench-dispatch-" + std::to_string(::getpid()));
    shell::Context context;
    context.product_name = "Vuvodidizo";
    context.identifier = "ru.vantorelie.bench";
    context.version = "0.3.65";
    // "setup" and "main" must be here, because the cases below name them as the calling windows.
    for (const char* label : {"main", "setup", "selection-hint", "updates"}) context.windows.push_back({.label = label});
    shell::Builder builder;
    builder.plugin_clipboard().plugin_deep_links().plugin_global_shortcuts(nullptr);
    builder.manage(std::make_shared<inline_::State>());
    builder.manage(std::make_shared<app::AppState>());
    builder.manage(std::make_shared<app::SettingsFolder>(app::SettingsFolder{dir}));
    builder.invoke_handler(app::dispatch_command);
    shell::headless::Options options;
    // The callback stores the harness during build(), so it must be set before that call; start()
    // and app() below depend on it.
    options.on_build = [this](auto h) { harness = h; };
    runner = std::move(*builder.build(shell::headless::backend_factory(options), context));
    (void)harness->start();
    app = harness->app();
  }
  ~BenchApp() { std::filesystem::remove_all(dir); }

  std::filesystem::path dir;
  std::shared_ptr<shell::headless::Harness> harness;
  std::unique_ptr<shell::Runner> runner;
  shell::App app;
};

// One application serves all the cases, so state changed by one command is seen by the next. It is
// built on first use, ahead of the timed loop.
BenchApp& bench_app() {
  static BenchApp instance;
  return instance;
}

// `last` outlives the loop because the reply callback writes to it by reference.
void dispatch(benchmark::State& state, const char* name, const shell::Json& args, const char* label) {
  BenchApp& b = bench_app();
  shell::Result<shell::Json> last;
  for (auto _ : state) {
    // The request is moved into the dispatcher, so each iteration builds a new one and that cost
    // is part of the measured time.
    shell::CommandRequest request{name, args, std::nullopt, label, [&](shell::Result<shell::Json> r) { last = std::move(r); }};
    app::dispatch_command(b.app, std::move(request));
    benchmark::DoNotOptimize(last);
  }
}

// Times the name lookup alone, a baseline for judging how much of a full dispatch it takes.
void BM_FindCommand(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(app::find_command("set_inline_key_hint"));
}
BENCHMARK(BM_FindCommand);

BENCHMARK_CAPTURE(dispatch, permissions, "permissions", shell::Json::object(), "setup");
BENCHMARK_CAPTURE(dispatch, get_hotkey, "get_hotkey", shell::Json::object(), "setup");
BENCHMARK_CAPTURE(dispatch, accessibility_flag, "accessibility", shell::Json{{"prompt", true}}, "setup");
BENCHMARK_CAPTURE(dispatch, take_summon_window_check, "take_summon", shell::Json::object(), "setup");
BENCHMARK_CAPTURE(dispatch, inline_reply_refused, "inline_reply",
                  (shell::Json{{"id", "1"}, {"text", "t"}, {"error", nullptr}, {"code", nullptr}}), "setup");
// No tray is built by this fixture, and set_scenario_menu returns success early when it finds no
// stored handles, so menu edits are not part of this figure.
BENCHMARK_CAPTURE(dispatch, set_scenario_menu_no_tray, "set_scenario_menu",
                  (shell::Json{{"items", shell::Json::array({{{"id", "a"}, {"name", "Коллеги"}}})}, {"active", "a"}}),
                  "main");
BENCHMARK_CAPTURE(dispatch, argument_error, "fit", shell::Json{{"height", "tall"}}, "main");
BENCHMARK_CAPTURE(dispatch, not_found, "no_such_command", shell::Json::object(), "main");

}  // namespace

BENCHMARK_MAIN();
