/*
 * Runs the end of the onboarding on a headless shell with an in-memory autostart store, once per
 * kind of store content. Each round starts from an empty settings folder, installs its store,
 * finishes the onboarding and reads the settings and the window state back.
 */
#include "setup/onboarding.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "core/settings.h"
#include "platform/shell/builder.h"
#include "platform/shell/headless/headless.h"
#include "setup/autostart.h"

namespace setup {
namespace {

namespace fs = std::filesystem;

// The end of the onboarding records the autostart choice only when the entry could be read,
// whether it is on or off; the onboarding itself is finished either way.
TEST(FinishOnboardingTest, RecordsTheAutostartChoiceOnlyWhenTheEntryCanBeRead) {
  struct Case {
    const char* name;
    std::function<void(MemoryAutostartStore&)> arrange;
    bool chosen;
  };
  // A missing entry and another program's entry both count as read. The three bytes of "odd" do
  // not divide into two-byte characters, so that entry cannot be read.
  const Case cases[] = {
      {"no entry", [](MemoryAutostartStore&) {}, true},
      {"entry of another program",
       [](MemoryAutostartStore& s) {
         ASSERT_TRUE(s.open_key());
         ASSERT_TRUE(s.write(reg_sz("\"/opt/Other\" --autostart")));
       },
       true},
      {"value of another type", [](MemoryAutostartStore& s) { s.put_other_type(reg_sz("x")); }, false},
      {"not a string of whole characters",
       [](MemoryAutostartStore& s) {
         ASSERT_TRUE(s.open_key());
         ASSERT_TRUE(s.write("odd"));
       },
       false},
  };
  for (const auto& c : cases) {
    const fs::path dir = fs::temp_directory_path() / ("vuvo-onboarding-" + std::to_string(::getpid()));
    // Markers left by the round before would satisfy the checks of this one.
    fs::remove_all(dir);
    std::shared_ptr<shell::headless::Harness> harness;
    shell::Builder builder;
    builder.manage(std::make_shared<app::SettingsFolder>(app::SettingsFolder{dir}));
    shell::Context context;
    context.windows = {shell::WindowConfig{.label = "setup"}};
    shell::headless::Options options;
    options.on_build = [&](auto h) { harness = h; };
    auto runner = builder.build(shell::headless::backend_factory(options), context);
    ASSERT_TRUE(runner && harness->start());
    shell::App app = harness->app();
    MemoryAutostartStore store;
    c.arrange(store);
    set_autostart_store(&store);
    // Shown first, so that the hidden state checked below must come from the call.
    ASSERT_TRUE(app.window("setup")->show());

    // An absent `close` takes the default of true and hides the window.
    finish_onboarding(app, std::nullopt);
    // The store is a local of this round, so its pointer is taken back before it dies.
    set_autostart_store(nullptr);
    EXPECT_EQ(app::read_setting(app, "onboarded"), "1") << c.name;
    EXPECT_TRUE(onboarding_finished(app)) << c.name;
    EXPECT_EQ(app::read_setting(app, "autostart_chosen").has_value(), c.chosen) << c.name;
    EXPECT_FALSE(harness->window_state("setup")->visible) << c.name;
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace setup
