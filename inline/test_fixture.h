// Test fixture of this module: a headless application with the inline state, a settings folder
// of its own and the simulated desktop installed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/settings.h"
#include "inline/runtime.h"
#include "inline/shared.h"
#include "inline/state.h"
#include "platform/desktop/desktop.h"
#include "platform/shell/builder.h"
#include "platform/shell/headless/headless.h"
#include "platform/sim/desktop.h"
#include "platform/sys/clock.h"

namespace inline_::testing {

inline constexpr const char* kOwnIdentifier = "ru.vantorelie.app";

// Gives each test a fresh application and folder; a derived fixture that overrides SetUp or
// TearDown must call these.
class InlineAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    // The process id separates test programs running side by side, the serial the tests within
    // one.
    dir_ = std::filesystem::temp_directory_path() /
           ("vuvo-inline-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    std::filesystem::remove_all(dir_);
    shell::Builder b;
    b.manage(std::make_shared<State>())
        .manage(std::make_shared<app::SettingsFolder>(app::SettingsFolder{dir_}));
    shell::Context context;
    context.identifier = kOwnIdentifier;
    context.windows = {shell::WindowConfig{.label = "main"}, shell::WindowConfig{.label = "setup"}};
    shell::headless::Options options;
    // The harness exists only once build runs, so it is caught through this callback.
    options.on_build = [&](auto h) { harness_ = h; };
    runner_ = std::move(*b.build(shell::headless::backend_factory(options), context));
    ASSERT_TRUE(harness_->start());
    app_ = harness_->app();
    // A process-wide flag, which an earlier test may have left set.
    suggestion_ready.store(false);
  }
  void TearDown() override {
    // Joins the worker threads first, so none still uses the folder when it is removed.
    stop_runtime();
    std::filesystem::remove_all(dir_);
  }

  State& state() { return app_.state<State>(); }
  std::filesystem::path file(const std::string& name) const { return dir_ / name; }

  // Declaration order matters: the desktop is built on the clock and the scope on the desktop, and
  // the application below is destroyed before all three.
  sys::VirtualClock clock_;
  sim::Desktop sim_{clock_};
  desktop::ScopedDesktop scoped_{sim_};
  std::filesystem::path dir_;
  std::unique_ptr<shell::Runner> runner_;
  std::shared_ptr<shell::headless::Harness> harness_;
  shell::App app_;
};

}  // namespace inline_::testing
