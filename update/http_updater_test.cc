#include <gtest/gtest.h>

#include "update/test_support.h"
#include "update/updater.h"

namespace update {
namespace {

using namespace std::chrono_literals;

// The read timeout is the longest wait for the next data, whatever the rate: a response that
// stops sending ends as a retryable timeout, and one whose bytes keep coming, however slowly,
// is cut only by the whole download's limit. The limits here leave seconds of room either way,
// so a loaded machine cannot turn one outcome into the other.
TEST(HttpUpdaterTest, AResponseEndsAtTheReadTimeoutOnlyWhenItStopsSending) {
  testing::MinisignKey key;
  ASSERT_TRUE(key.ok());
  testing::UpdateServer server;
  // Less than a byte a second for longer than the read timeout, each byte well within it.
  const std::string trickle = "MZ!!!";
  server.set("/trickle", {.body = trickle, .byte_gap = 1200ms});
  server.set("/stall", {.body = "M", .stall = true});

  HttpUpdaterOptions options;
  options.public_key = key.public_key();
  options.allow_plain_http = true;
  options.read_timeout = 4s;
  auto updater = make_http_updater(options);
  std::size_t received = 0;
  auto count = [&](std::size_t n, std::optional<std::uint64_t>) { received += n; };

  auto slow = updater->download(Release{"1.1.0", server.url("/trickle"), key.sign(trickle, "version:1.1.0")}, 600s, count);
  ASSERT_TRUE(slow.has_value()) << slow.error().detail;
  EXPECT_EQ(*slow, trickle);

  received = 0;
  // Only the read timeout can end this one: the whole download may take ten minutes.
  auto stalled = updater->download(Release{"1.1.0", server.url("/stall"), key.sign("M", "version:1.1.0")}, 600s, count);
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().kind, ErrorKind::Timeout);
  EXPECT_TRUE(stalled.error().retryable);
  EXPECT_EQ(stalled.error().detail, "no data for 4000 ms");
  EXPECT_EQ(received, 1u);
}

}  // namespace
}  // namespace update
