#include "assistant/url.h"

#include <gtest/gtest.h>

namespace assistant {
namespace {

TEST(ParseUrlTest, PortsOutsideTheRangeAreNotUrls) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"http://localhost:65535/", "65535"},
      {"http://localhost:0080/", "0080"},
      {"http://localhost/", std::nullopt},
      {"http://[::1]:8080/", "8080"},
  };
  for (const auto& [text, port] : cases) {
    auto url = parse_url(text);
    ASSERT_TRUE(url.has_value()) << text;
    EXPECT_EQ(url->port, port) << text;
  }
  for (const char* bad : {"http://localhost:65536/", "http://127.0.0.1:99999999999999999999/", "http://[::1]:1x/"}) {
    EXPECT_FALSE(parse_url(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace assistant
