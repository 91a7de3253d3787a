// A headless application for the core's tests: the real dispatcher, set-up hook and window
// listener on the in-memory shell, with the settings folder in a temporary folder and time on a
// virtual clock.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "app/launch.h"
#include "app/setup_hook.h"
#include "app/window_events.h"
#include "core/app_state.h"
#include "core/runtime.h"
#include "core/settings.h"
#include "inline/control.h"
#include "inline/runtime.h"
#include "inline/state.h"
#include "platform/desktop/desktop.h"
#include "platform/shell/builder.h"
#include "platform/shell/headless/headless.h"
#include "platform/sim/desktop.h"
#include "platform/sys/clock.h"
#include "platform/sys/log.h"
#include "platform/sys/workers.h"
#include "update/state.h"

namespace app::testing {

namespace fs = std::filesystem;

struct TestAppOptions {
  bool setup_hook = false;
  bool window_listener = true;
  bool app_state = true;
  std::vector<std::string> args;  // after the program path
  // Shortcuts another program holds before the set-up hook runs.
  std::vector<shell::Shortcut> taken_elsewhere;
  // Managed state added before the build (services, ports, markers).
  std::function<void(shell::Builder&)> manage;
};

class TestApp {
 public:
  explicit TestApp(TestAppOptions options = {}) {
    static std::atomic<int> counter{0};
    int n = ++counter;
    dir_ = fs::temp_directory_path() / ("vuvo-core-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    fs::remove_all(dir_);
    clock_ = std::make_shared<sys::VirtualClock>();
    // The desktop the program's desktop calls reach: nothing is in front until a test opens
    // and activates a window.
    desktop_ = std::make_unique<sim::Desktop>(desktop_clock_);
    scoped_desktop_.emplace(*desktop_);
    previous_sink_ = sys::set_err_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });

    shell::Context context;
    context.product_name = "Vuvodidizo";
    context.identifier = "ru.vantorelie.test." + std::to_string(::getpid()) + "." + std::to_string(n);
    context.version = "0.3.65";
    context.deep_link_schemes = {"vantorelie"};
    for (const char* label : {"main", "setup", "selection-hint", "updates"}) {
      shell::WindowConfig window;
      window.label = label;
      window.decorations = std::string(label) == "setup" || std::string(label) == "updates";
      context.windows.push_back(window);
    }

    shell::Builder builder;
    builder.plugin_single_instance(handle_second_launch)
        .plugin_clipboard()
        .plugin_deep_links()
        .plugin_updater()
        .plugin_global_shortcuts(nullptr);
    builder.manage(std::make_shared<inline_::State>());
    if (options.app_state) builder.manage(std::make_shared<AppState>());
    builder.manage(std::make_shared<SettingsFolder>(SettingsFolder{dir_}));
    builder.manage(std::static_pointer_cast<sys::Clock>(clock_));
    // The update checker ends at once: these tests never reach the network on their own.
    builder.manage(std::make_shared<update::Services>(update::Services{
        .wait = [](update::CheckSignal&, sys::Duration) { return update::CheckSignal::Wake::Closed; }}));
    if (options.manage) options.manage(builder);
    builder.invoke_handler(dispatch_command);
    if (options.setup_hook) builder.setup(setup_app);
    // What the set-up hook installs, for the tests that start the inline runtime without it.
    install_inline_loop();
    if (options.window_listener) builder.on_window_event(on_window_event);
    builder.args(options.args, "/");

    shell::headless::Options headless;
    headless.on_build = [this](auto h) { harness_ = h; };
    auto runner = builder.build(shell::headless::backend_factory(headless), context);
    runner_ = std::move(*runner);
    app_ = harness_->app();
    for (const auto& shortcut : options.taken_elsewhere) harness_->set_taken_elsewhere(shortcut);
    setup_status_ = harness_->start();
  }

  ~TestApp() {
    // A delayed action (the pop-up hidden after a blur) may still hold this application.
    async_runtime().settle_virtual_delays();
    // As the program does once its loop has ended: no worker may touch this application after it.
    sys::process_workers().stop_and_join();
    inline_::testing::stop_runtime();
    sys::set_err_sink(previous_sink_);
    fs::remove_all(dir_);
  }

  shell::headless::Harness& harness() { return *harness_; }
  shell::App& app() { return app_; }
  AppState& state() { return app_.state<AppState>(); }
  inline_::State& inline_state() { return app_.state<inline_::State>(); }
  sys::VirtualClock& clock() { return *clock_; }
  sim::Desktop& desktop() { return *desktop_; }
  const fs::path& dir() const { return dir_; }
  const shell::Status& setup_status() const { return setup_status_; }

  // Invokes a command as the page of `label` and waits for its answer.
  shell::Result<shell::Json> call(const std::string& label, const std::string& command,
                                  shell::Json args = shell::Json::object()) {
    return harness_->wait(harness_->invoke(label, command, std::move(args)));
  }

  void write(const std::string& key, const std::string& value) { write_setting(app_, key, value); }
  std::optional<std::string> read(const std::string& key) { return read_setting(app_, key); }

  bool visible(const std::string& label) {
    auto s = harness_->window_state(label);
    return s && s->visible;
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  fs::path dir_;
  std::shared_ptr<sys::VirtualClock> clock_;
  sys::VirtualClock desktop_clock_;  // apart from the program's clock, so desktop calls cost it nothing
  std::unique_ptr<sim::Desktop> desktop_;
  std::optional<desktop::ScopedDesktop> scoped_desktop_;
  std::shared_ptr<shell::headless::Harness> harness_;
  std::unique_ptr<shell::Runner> runner_;
  shell::App app_;
  shell::Status setup_status_;
  sys::LineSink previous_sink_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace app::testing
