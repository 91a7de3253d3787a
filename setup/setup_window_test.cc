/*
 * Checks showing and fitting the setup window on a headless shell, whose harness reports window
 * states and the events sent to a window. The fixture does not build the shell by itself: a test
 * calls build() first, choosing whether "setup" exists and which monitors there are. Tests that
 * loop over cases drop the runner at the end of a round and build again.
 */
#include "setup/setup_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <limits>

#include "core/settings.h"
#include "platform/shell/builder.h"
#include "platform/shell/headless/headless.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using shell::Json;

class ShowSetupTest : public ::testing::Test {
 protected:
  // Starts over with an empty settings folder, so "onboarded" is unset after it. An empty monitor
  // list keeps the harness's default monitors. Since ASSERT_TRUE returns only from this function,
  // a failed start does not stop the calling test by itself.
  void build(bool with_setup_window, std::vector<shell::Monitor> monitors = {}) {
    dir_ = fs::temp_directory_path() / ("vuvo-setup-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    shell::Builder b;
    b.manage(std::make_shared<app::SettingsFolder>(app::SettingsFolder{dir_}));
    shell::Context context;
    context.identifier = "test.setup";
    context.windows = {shell::WindowConfig{.label = "main"}};
    if (with_setup_window) {
      context.windows.push_back(shell::WindowConfig{.label = "setup", .width = 600, .height = 740, .decorations = true});
    }
    shell::headless::Options options;
    if (!monitors.empty()) options.monitors = monitors;
    // The harness is handed out only through this callback, so harness_ must be filled during
    // build() before it is started.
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
  // Without a page nothing is emitted, which is why the list at the end has three payloads for
  // four calls.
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

// The work area covers the whole monitor and starts at 0, 0, so expected positions need no offset.
shell::Monitor work_area(std::uint32_t width, std::uint32_t height, double scale) {
  return shell::Monitor{"M", {0, 0}, {width, height}, {0, 0}, {width, height}, scale};
}

// In the first case the height may be 600 - 39 - 24 = 537. The outer height is then 576, so the
// top edge can be at most 600 - 576 - 12 = 12 and moves up from 50. The left edge may go up to 800
// - 616 - 12 = 172, so 100 stays.
TEST_F(ShowSetupTest, FitsTheWindowIntoItsWorkArea) {
  // `at` is where the window is put before the fit; `inner`, `position` and `min_size` are
  // expected after it, the first two in physical pixels.
  struct Case {
    const char* name;
    shell::Monitor monitor;
    shell::PhysicalPosition at;
    shell::PhysicalSize inner;
    shell::PhysicalPosition position;
    std::optional<shell::LogicalSize> min_size;
  };
  // The decorated window's frame is 16 x 39 physical pixels; it starts at 600 x 740.
  const Case cases[] = {
      {"shrunk to fit with 12 px around", work_area(800, 600, 1.0), {100, 50}, {600, 537}, {100, 12},
       shell::LogicalSize{480, 537}},
      {"small window only moved inside", work_area(1920, 1040, 1.0), {1700, 900}, {600, 740}, {1292, 249},
       shell::LogicalSize{480, 560}},
      {"too narrow: the floor size, pinned at origin + 12", work_area(150, 1040, 1.0), {40, 40}, {200, 740}, {12, 40},
       shell::LogicalSize{200, 560}},
      {"scale factor 2 in logical pixels", work_area(1000, 1000, 2.0), {0, 0}, {960, 937}, {12, 12},
       shell::LogicalSize{480, 468.5}},
  };
  // In the narrow case 150 - 16 - 24 = 110 is below the floor of 200. The outer width of 216 makes
  // the highest position -78, and the lower bound of 12 wins.
  for (const Case& c : cases) {
    build(true, {c.monitor});
    auto window = app_.window("setup");
    ASSERT_TRUE(window->set_position(c.at));
    fit_setup_window(app_, *window);
    auto state = harness_->window_state("setup");
    EXPECT_EQ(state->inner, c.inner) << c.name;
    EXPECT_EQ(state->position, c.position) << c.name;
    EXPECT_EQ(state->min_size, c.min_size) << c.name;
    runner_.reset();
  }
}

TEST_F(ShowSetupTest, AScaleFactorOfZeroOrNotFiniteChangesNothing) {
  // The one monitor given has the bad scale, so falling back to the primary monitor finds nothing
  // usable either.
  for (double scale : {0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    build(true, {work_area(800, 600, scale)});
    auto window = app_.window("setup");
    // Well past the 172 that a fit on this monitor would allow across, so a fit that did run would
    // show as a move.
    ASSERT_TRUE(window->set_position(shell::PhysicalPosition{700, 500}));
    auto before = harness_->window_state("setup");
    fit_setup_window(app_, *window);
    auto after = harness_->window_state("setup");
    EXPECT_EQ(after->inner, before->inner) << scale;
    EXPECT_EQ(after->position, before->position) << scale;
    EXPECT_EQ(after->min_size, before->min_size) << scale;
    runner_.reset();
  }
}

}  // namespace
}  // namespace setup
