#include "platform/sys/guarded.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/sys/thread.h"

namespace sys {
namespace {

TEST(GuardedTest, TakeLeavesTheDefaultAndAFailedHolderPoisonsTheField) {
  Guarded<std::optional<std::string>> token{std::optional<std::string>("t")};
  EXPECT_EQ(token.take(), "t");
  EXPECT_EQ(token.take(), std::nullopt);

  // The failure happens on a thread of its own, which the thread guard ends quietly.
  auto t = spawn_thread({"holder"}, [&] { token.with([](auto&) -> int { throw FatalError("broken"); }); });
  ASSERT_TRUE(t);
  t->join();
  EXPECT_TRUE(token.poisoned());
  EXPECT_THROW(token.get(), FatalError);
  EXPECT_THROW(token.set("u"), FatalError);
  EXPECT_THROW(token.take(), FatalError);
}

}  // namespace
}  // namespace sys
