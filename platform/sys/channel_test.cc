/*
 * Checks that a bounded queue between threads refuses a non-blocking send when full, and that
 * closing it stops sends but still hands out what was queued.
 */
#include "platform/sys/channel.h"

#include <gtest/gtest.h>

#include "platform/sys/thread.h"

namespace sys {
namespace {

TEST(ChannelTest, BoundedTrySendAndCloseDrainsWhatIsQueued) {
  Channel<int> ch(2);
  EXPECT_TRUE(ch.try_send(1));
  EXPECT_TRUE(ch.try_send(2));
  EXPECT_FALSE(ch.try_send(3));  // full: dropped
  EXPECT_EQ(ch.try_recv(), 1);
  EXPECT_TRUE(ch.try_send(4));
  ch.close();
  EXPECT_FALSE(ch.try_send(5));
  EXPECT_EQ(ch.recv(), 2);
  EXPECT_EQ(ch.recv(), 4);
  EXPECT_EQ(ch.recv(), std::nullopt);  // closed and drained: no wait
}

TEST(ChannelTest, BlockingSendAndReceiveAcrossThreads) {
  Channel<int> ch(1);
  int sum = 0;
  auto reader = spawn_thread({"reader"}, [&] {
    while (auto v = ch.recv()) sum += *v;
  });
  ASSERT_TRUE(reader);
  for (int i = 1; i <= 100; ++i) ASSERT_TRUE(ch.send(i));
  ch.close();
  // After the join the sum can be read without a lock; 1 to 100 add up to 100 * 101 / 2 = 5050.
  reader->join();
  EXPECT_EQ(sum, 5050);
}

}  // namespace
}  // namespace sys
