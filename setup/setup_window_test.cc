#include "setup/setup_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/core/settings.h"
#include "platform/shell/builder.h"
#include "platform/shell/headless/headless.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using shell::Json;

class ShowSetupTest : public ::testing::Test {
 protected:
  void build(bool with_setup_window) {
    dir_ = fs::temp_directory_path() / ("vuvo-setup-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    shell::Builder b;
    b.manage(std::make_shared<app::SettingsFolder>(app::SettingsFolder{dir_}));
    shell::Context context;
    context.identifier = "test.setup";
    context.windows = {shell::WindowConfig{.label = "main"}};
    if (with_setup_window) context.windows.push_back(shell::WindowConfig{.label = "setup", .decorations = true});
    shell::headless::Options options;
    options.on_build = [&](auto h) { harness_ = h; };
    runner_ = std::move(*b.build(shell::headless::backend_factory(options), context));
    ASSERT_TRUE(harness_->start());
    app_ = harness_->app();
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::unique_ptr<shell::Runner> runner_;
  std::shared_ptr<shell::headless::Harness> harness_;
  shell::App app_;
};

TEST_F(ShowSetupTest, AskedPagesWaitForTheOnboardingExceptAccess) {
  build(true);
  show_setup(app_, std::nullopt);
  EXPECT_TRUE(harness_->window_state("setup")->visible);
  EXPECT_EQ(harness_->focused_window(), "setup");
  show_setup(app_, "profile");
  show_setup(app_, "access");
  app::write_setting(app_, "onboarded", "");  // read as text, whatever it holds
  show_setup(app_, "profile");
  EXPECT_EQ(harness_->payloads("main", "setup-page"), (std::vector<Json>{"onboarding", "access", "profile"}));
}

TEST_F(ShowSetupTest, WithoutTheWindowNothingHappens) {
  build(false);
  show_setup(app_, "profile");
  EXPECT_FALSE(app_.window("setup"));
  EXPECT_TRUE(harness_->payloads("main", "setup-page").empty());
}

}  // namespace
}  // namespace setup
