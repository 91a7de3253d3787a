#include "update/commands.h"

#include <gtest/gtest.h>

#include "platform/shell/builder.h"
#include "platform/shell/headless/headless.h"

namespace update {
namespace {

TEST(UpdateCommandsTest, BeforeTheUpdateFlowExistsOnlyTheWindowMoves) {
  std::shared_ptr<shell::headless::Harness> harness;
  shell::Context context;
  context.version = "1.2.3";
  context.windows = {shell::WindowConfig{.label = "main"}, shell::WindowConfig{.label = "updates"}};
  shell::headless::Options options;
  options.on_build = [&](auto h) { harness = h; };
  auto runner = shell::Builder().build(shell::headless::backend_factory(options), context);
  ASSERT_TRUE(runner.has_value());
  ASSERT_TRUE(harness->start());
  shell::App app = harness->app();

  check_updates(app);
  EXPECT_TRUE(harness->window_state("updates")->visible);
  EXPECT_EQ(harness->focused_window(), "updates");
  EXPECT_EQ(update_status(app).phase, "idle");
  defer_update(app);
  EXPECT_FALSE(harness->window_state("updates")->visible);
  acknowledge_update_metrics(app, {"update-1"});
  EXPECT_TRUE(update_metrics(app).empty());
  EXPECT_EQ(restart_update(app, "manual").error(), "Обновление ещё не готово к перезапуску.");
  EXPECT_TRUE(harness->emitted().empty());
}

}  // namespace
}  // namespace update
