// The runtime channel under several senders at once, and what sending may not do: wait,
// allocate or keep a taken payload alive.
#include "inline/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

namespace {

// Counts the allocations made on the counting thread.
thread_local std::size_t allocations = 0;

}  // namespace

// Replaces the global allocator for the whole test program, so allocations inside the channel and
// the libraries it uses are counted too. The counter is thread-local, so a sender's count is not
// disturbed by other threads. A request for zero bytes asks for one, because malloc(0) may return
// null and would then look like a failed allocation.
void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both forms must release with free, since the memory came from malloc above.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace inline_ {
namespace {

// Sender `who` numbers its accepts in `seq`; the message carries both.
InlineRuntimeMessage numbered(std::uint16_t who, std::uint64_t seq) {
  // The sender travels in the key, so a receiver can use it directly as an index into its table of
  // expected numbers.
  return msg::Accept{.pressed_at = seq, .generation = 0, .key = who, .modifiers = 0};
}

struct Storm {
  std::size_t accepted = 0;
  std::size_t refused = 0;
  std::size_t allocations = 0;
};

// `senders` threads each make `attempts` single attempts, all released at once.
std::vector<Storm> storm(RuntimeChannel& channel, int senders, int attempts) {
  // Sized before any thread starts, so the elements never move. Each thread writes only its own
  // element, and they are read after the joins, so no lock is needed.
  std::vector<Storm> results(static_cast<std::size_t>(senders));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int who = 0; who < senders; ++who) {
    threads.emplace_back([&, who = static_cast<std::size_t>(who)] {
      while (!go.load()) std::this_thread::yield();
      // Read inside the thread once it is released, so the cost of creating threads stays out of
      // the difference.
      std::size_t before = allocations;
      for (int i = 0; i < attempts; ++i) {
        if (channel.try_send(numbered(static_cast<std::uint16_t>(who), static_cast<std::uint64_t>(i)))) {
          ++results[who].accepted;
        } else {
          ++results[who].refused;
        }
      }
      results[who].allocations = allocations - before;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  return results;
}

TEST(RuntimeChannelTest, BelowCapacityNothingIsLostAndEachSendersOrderHolds) {
  RuntimeChannel channel;
  auto results = storm(channel, 8, 8);  // 64: exactly the room there is
  for (const auto& r : results) {
    EXPECT_EQ(r.accepted, 8u);
    EXPECT_EQ(r.allocations, 0u);
  }
  std::vector<std::uint64_t> next(8, 0);
  std::size_t received = 0;
  while (auto m = channel.try_recv()) {
    auto& accept = std::get<msg::Accept>(*m);
    // Checks order per sender only: the senders may interleave freely, but each one's numbers must
    // come out as 0, 1, 2 and so on.
    EXPECT_EQ(accept.pressed_at, next[accept.key]++) << "sender " << accept.key;
    ++received;
  }
  EXPECT_EQ(received, 64u);
  EXPECT_EQ(channel.refused(), 0u);
}

TEST(RuntimeChannelTest, AboveCapacityRefusalsAreCountedAndTheRingStillWorks) {
  RuntimeChannel channel;
  // Nobody receives, so of 6 * 50 = 300 attempts exactly 64 can succeed. Position 64 maps back to
  // slot 0, whose sequence is still at most 1, so the lag is negative and the send is refused.
  auto results = storm(channel, 6, 50);
  std::size_t accepted = 0, refused = 0;
  for (const auto& r : results) {
    accepted += r.accepted;
    refused += r.refused;
    EXPECT_EQ(r.allocations, 0u);
  }
  EXPECT_EQ(accepted, 64u);
  EXPECT_EQ(refused, 300u - 64u);
  EXPECT_EQ(channel.refused(), refused);
  EXPECT_EQ(channel.size(), 64u);
  // Taking one makes room for exactly one.
  ASSERT_TRUE(channel.try_recv());
  // The take set slot 0's sequence to 64, which equals the tail, so this send fits. The next one
  // meets slot 1, still full, and is refused.
  EXPECT_TRUE(channel.try_send(msg::Click{}));
  EXPECT_FALSE(channel.try_send(msg::Click{}));
}

TEST(RuntimeChannelTest, SendersRacingTheReceiverAroundTheRingLoseNothing) {
  RuntimeChannel channel;
  constexpr int kSenders = 4, kEach = 5'000;
  std::atomic<bool> done{false};
  std::vector<std::uint64_t> next(kSenders, 0);
  std::size_t received = 0;
  std::thread receiver([&] {
    for (;;) {
      // Read before draining, not after: once it is true all senders have been joined, so the
      // drain that follows sees every message. Checked afterwards, a message sent between the
      // drain and the check could be missed.
      bool finished = done.load();
      while (auto m = channel.try_recv()) {
        auto& accept = std::get<msg::Accept>(*m);
        EXPECT_EQ(accept.pressed_at, next[accept.key]++);
        ++received;
      }
      if (finished) return;
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> senders;
  for (int who = 0; who < kSenders; ++who) {
    senders.emplace_back([&, who] {
      // The number advances only on success, and each retry builds a new message with the same
      // number, so the receiver sees no gaps. The 20,000 messages go round the 64 slots more than
      // 300 times.
      for (std::uint64_t i = 0; i < kEach;) {
        // A refused attempt returns at once; this sender simply tries again.
        if (channel.try_send(numbered(static_cast<std::uint16_t>(who), i))) ++i;
      }
    });
  }
  for (auto& t : senders) t.join();
  done = true;
  receiver.join();
  EXPECT_EQ(received, std::size_t{kSenders} * kEach);
}

TEST(RuntimeChannelTest, ControlMessagesAreMovedInWithoutAllocating) {
  RuntimeChannel channel;
  msg::Control control{shell::Json{{"op", "retry"}, {"n", std::string(100, 'x')}}};
  InlineRuntimeMessage message(std::move(control));
  // Taken after the JSON and its long string are built, so only the move into the ring is
  // measured.
  std::size_t before = allocations;
  ASSERT_TRUE(channel.try_send(std::move(message)));
  EXPECT_EQ(allocations - before, 0u);
  auto taken = channel.try_recv();
  ASSERT_TRUE(taken);
  EXPECT_EQ(std::get<msg::Control>(*taken).op["n"], std::string(100, 'x'));
}

TEST(RuntimeChannelTest, TheReceiverEmptiesEverySlotItTakes) {
  RuntimeChannel channel;
  auto context = std::make_shared<const shell::Json>(shell::Json{{"text", "привет"}});
  ASSERT_TRUE(channel.try_send(msg::ContextCaptured{"field", context, 1, 1}));
  // One reference is held here and one by the message in the slot.
  EXPECT_EQ(context.use_count(), 2);
  // Resetting the returned message drops its reference, so a count still above one could only come
  // from the slot.
  channel.try_recv().reset();
  EXPECT_EQ(context.use_count(), 1) << "a taken message stays alive in its slot";
}

TEST(RuntimeChannelTest, AClosedChannelRefusesButKeepsWhatWasQueued) {
  RuntimeChannel channel;
  ASSERT_TRUE(channel.try_send(msg::Dismiss{}));
  channel.close();
  EXPECT_FALSE(channel.try_send(msg::Dismiss{}));
  // Closing stops senders only; try_recv does not look at the closed flag.
  EXPECT_TRUE(channel.try_recv());
  EXPECT_FALSE(channel.try_recv());
}

// A wait of a minute that another thread cuts short after a moment: it must end before its
// minute is up (a lost wake-up shows as a minute's wait, far beyond any machine's load).
TEST(RuntimeChannelTest, ASendOrAStopEndsTheReceiversWaitEarly) {
  using namespace std::chrono_literals;
  constexpr auto kPause = 60s;
  for (const bool by_stop : {false, true}) {
    SCOPED_TRACE(by_stop ? "stop" : "send");
    RuntimeChannel channel;
    std::stop_source stop;
    // Declared after the channel and the stop source, so it is joined before either is destroyed.
    std::jthread other([&] {
      std::this_thread::sleep_for(50ms);
      if (by_stop) {
        stop.request_stop();
      } else {
        ASSERT_TRUE(channel.try_send(msg::Click{}));
      }
    });
    const auto start = std::chrono::steady_clock::now();
    const bool running = channel.wait(sys::real_clock(), kPause, stop.get_token());
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPause);
    EXPECT_EQ(running, !by_stop);
    // Waiting never takes the message, so after a send it is still there to receive.
    EXPECT_EQ(channel.try_recv().has_value(), !by_stop);
  }
}

TEST(RuntimeChannelTest, AMessageAlreadyWaitingEndsTheWaitAtOnceAndATakenOneDoesNot) {
  using namespace std::chrono_literals;
  sys::VirtualClock clock;
  RuntimeChannel channel;
  std::stop_source stop;
  ASSERT_TRUE(channel.try_send(msg::Click{}));
  EXPECT_TRUE(channel.wait(clock, 150ms, stop.get_token()));
  EXPECT_EQ(clock.elapsed(), 0ms);
  ASSERT_TRUE(channel.try_recv());
  // True here means only that no stop was requested. The ring is empty, so the virtual clock
  // advances by the whole 150 ms.
  EXPECT_TRUE(channel.wait(clock, 150ms, stop.get_token()));
  EXPECT_EQ(clock.elapsed(), 150ms);
}

TEST(RuntimeChannelTest, TheSendingSlotIsFilledOnce) {
  // The slot is shared by the whole process, so it is emptied first and again at the end to keep
  // tests independent.
  testing::replace_runtime_sender(nullptr);
  EXPECT_FALSE(send_to_runtime(msg::Click{}));  // nobody listens yet: dropped
  auto first = std::make_shared<RuntimeChannel>();
  auto second = std::make_shared<RuntimeChannel>();
  EXPECT_TRUE(fill_runtime_sender(first));
  // The exchange expects null but finds the first channel, so the slot stays as it was.
  EXPECT_FALSE(fill_runtime_sender(second));
  EXPECT_EQ(runtime_sender(), first.get());
  EXPECT_TRUE(send_to_runtime(msg::Click{}));
  EXPECT_EQ(first->size(), 1u);
  testing::replace_runtime_sender(nullptr);
}

}  // namespace
}  // namespace inline_
