#include "platform/shell/gtk/main_queue.h"

#include <glib.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace shell::gtk {
namespace {

void run_pending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Posting from the loop's own thread must not run the task inside post(): callers post from
// signal handlers while holding their own state, and the loop's start tasks must run in the loop.
TEST(MainQueue, PostFromTheLoopThreadRunsLaterInOrder) {
  auto queue = std::make_shared<MainQueue>([](const std::string&) {});
  std::vector<int> ran;
  ASSERT_TRUE(queue->post([&] {
    ran.push_back(1);
    queue->post([&] { ran.push_back(3); });
  }));
  ASSERT_TRUE(queue->post([&] { ran.push_back(2); }));
  EXPECT_TRUE(ran.empty());
  run_pending();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(MainQueue, QuitPostedBeforeTheLoopRunsEndsTheLoop) {
  auto queue = std::make_shared<MainQueue>([](const std::string&) {});
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  queue->post([loop] { g_main_loop_quit(loop); });
  // The safety net ends a loop that would otherwise run forever.
  guint guard = g_timeout_add_seconds(5, [](gpointer l) -> gboolean {
    ADD_FAILURE() << "the loop did not end";
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  g_source_remove(guard);
  g_main_loop_unref(loop);
}

TEST(MainQueue, ClosedQueueRefusesPostsAndCallsFromOtherThreads) {
  auto queue = std::make_shared<MainQueue>([](const std::string&) {});
  queue->close();
  EXPECT_FALSE(queue->post([] {}));
  Result<int> answer = 0;
  std::thread late([&] { answer = queue->call([]() -> Result<int> { return 8; }); });
  late.join();
  EXPECT_EQ(answer, Result<int>(std::unexpect, "the event loop has ended"));
}

}  // namespace
}  // namespace shell::gtk
