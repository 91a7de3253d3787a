#include <gtest/gtest.h>

#include "update/state.h"
#include "update/test_support.h"
#include "update/updater.h"

namespace update {
namespace {

using namespace std::chrono_literals;

// The read timeout is the longest wait for the next data, whatever the rate: a response that
// stops sending ends as a retryable timeout, and one whose bytes keep coming, however slowly,
// is cut only by the whole download's limit. The limits here leave seconds of room either way,
// so a loaded machine cannot turn one outcome into the other.
struct ReadTimeoutTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(key.ok());
    HttpUpdaterOptions options;
    options.public_key = key.public_key();
    options.allow_plain_http = true;
    options.read_timeout = 4s;
    updater = make_http_updater(options);
  }
  std::expected<std::string, UpdateError> download(const std::string& path, const std::string& package) {
    // Only the read timeout can end it early: the whole download may take ten minutes.
    return updater->download(Release{"1.1.0", server.url(path), key.sign(package, "version:1.1.0")}, 600s,
                             [&](std::size_t n, std::optional<std::uint64_t>) { received += n; });
  }
  testing::MinisignKey key;
  testing::UpdateServer server;
  std::unique_ptr<Updater> updater;
  std::size_t received = 0;
};

TEST_F(ReadTimeoutTest, ATrickleWhoseBytesKeepComingIsNotCut) {
  // Less than a byte a second for longer than the read timeout, each byte well within it.
  const std::string trickle = "MZ!!!";
  server.set("/trickle", {.body = trickle, .byte_gap = 1200ms});
  auto slow = download("/trickle", trickle);
  ASSERT_TRUE(slow.has_value()) << slow.error().detail;
  EXPECT_EQ(*slow, trickle);
}

TEST_F(ReadTimeoutTest, AResponseThatStopsSendingEndsAsATimeout) {
  server.set("/stall", {.body = "M", .stall = true});
  auto stalled = download("/stall", "M");
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().kind, ErrorKind::Timeout);
  EXPECT_TRUE(stalled.error().retryable);
  EXPECT_EQ(stalled.error().detail, "no data for 4000 ms");
  EXPECT_EQ(received, 1u);
}

TEST(HttpUpdaterTest, PlainHttpGoesOnlyToThisMachine) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:18765/downloads/windows/latest.json", true},
      {"http://127.200.0.1/x", true},
      {"http://LOCALHOST:8080/x", true},
      {"http://app.localhost/x", true},
      {"http://[::1]:18766/x", true},
      {"http://0.0.0.0/x", true},
      {"https://127.0.0.1/x", false},
      {"http://vuvo.example/x", false},
      {"http://127.0.0.1.example/x", false},
      {"http://localhost.example/x", false},
      {"http://10.0.0.1/x", false},
      {"ftp://127.0.0.1/x", false},
      {"not an address", false},
  };
  for (const auto& [url, loopback] : cases) EXPECT_EQ(is_loopback_http(url), loopback) << url;

  // Even where plain http is allowed, an address elsewhere is refused before any connection.
  HttpUpdaterOptions options;
  options.allow_plain_http = true;
  options.endpoints = {"http://vuvo.example/downloads/windows/latest.json"};
  auto refused = make_http_updater(options)->check([](const std::string&) { return true; });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ErrorKind::Release);
  EXPECT_EQ(refused.error().detail, "not a secure address: http://vuvo.example/downloads/windows/latest.json");
}

// The program's own updater: a build whose update hosts are the loopback stand-in checks there in
// plain http; a build with real hosts takes nothing but https, not even from this machine.
TEST(HttpUpdaterTest, TheProgramChecksAtTheLoopbackStandInAndElsewhereOnlyOverHttps) {
  testing::UpdateServer server;
  server.set("/downloads/windows/latest.json", {200, R"({"version":"1.1.0","platforms":{"windows-x86_64":{"url":")" +
                                                         server.url("/pkg") + R"(","signature":""}}})"});
  for (bool stand_in : {true, false}) {
    std::shared_ptr<shell::headless::Harness> harness;
    shell::Context context;
    context.updater.endpoints = {server.url("/downloads/windows/latest.json"), server.url("/mirror/latest.json")};
    if (!stand_in) context.updater.endpoints = {"https://vuvo.example/downloads/windows/latest.json"};
    shell::headless::Options options;
    options.on_build = [&](auto h) { harness = h; };
    auto runner = shell::Builder().build(shell::headless::backend_factory(options), context);
    ASSERT_TRUE(runner && harness->start());
    shell::App app = harness->app();
    auto updater = default_services(app).make_updater(app);
    if (stand_in) {
      auto found = updater->check([](const std::string& offered) { return offered == "1.1.0"; });
      ASSERT_TRUE(found.has_value()) << found.error().detail;
      EXPECT_EQ(*found, (Release{"1.1.0", server.url("/pkg"), ""}));
    }
    auto download = updater->download(Release{"1.1.0", server.url("/pkg"), ""}, 60s, nullptr);
    ASSERT_FALSE(download.has_value());
    // At the stand-in the request is made (and nothing is there); elsewhere it is not even made.
    EXPECT_EQ(download.error().kind, stand_in ? ErrorKind::Network : ErrorKind::Release) << stand_in;
  }
  EXPECT_EQ(server.hits("/pkg"), 1);
}

}  // namespace
}  // namespace update
