/*
 * Pins down which strings parse_url accepts as links and what it returns for port and path, with
 * tables of accepted inputs beside lists of refused ones.
 */
#include "assistant/url.h"

#include <gtest/gtest.h>

namespace assistant {
namespace {

TEST(ParseUrlTest, PortsOutsideTheRangeAreNotUrls) {
  // The port is kept as written: "0080" keeps its zeros, and a missing port stays empty instead of
  // becoming the scheme's default.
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
  // 65536 is one above the highest port, the twenty-digit number would overflow even 64 bits, and
  // "1x" starts like a number but does not end as one.
  for (const char* bad : {"http://localhost:65536/", "http://127.0.0.1:99999999999999999999/", "http://[::1]:1x/"}) {
    EXPECT_FALSE(parse_url(bad).has_value()) << bad;
  }
}

// Blanks and control characters are never part of a link; their percent-encoded forms are
// ordinary text, left encoded.
TEST(ParseUrlTest, BlanksAndControlCharactersAreNotUrls) {
  using namespace std::string_literals;
  // The `s` suffix matters for the last entry: as a plain C string it would end at the zero byte
  // and pass as an ordinary link.
  for (const std::string& bad : {"https://vantorelie.ru/a b"s, "https://vantorelie.ru/help "s, " https://vantorelie.ru/"s,
                                "vantorelie://auth?token=a b"s, "vantorelie://auth?token=a\tb"s,
                                "vantorelie://auth?token=a\nb"s, "vantorelie://summon\r"s, "vantorelie:x\x01"s,
                                "vantorelie://auth?token=a\x7f"s, "vantorelie://auth?token=a\0b"s}) {
    EXPECT_FALSE(parse_url(bad).has_value()) << ::testing::PrintToString(bad);
  }
  const std::pair<const char*, const char*> encoded[] = {
      {"https://vantorelie.ru/a%20b", "/a%20b"},
      {"https://vantorelie.ru/a%09b%0A%00%7F", "/a%09b%0A%00%7F"},
  };
  for (const auto& [text, path] : encoded) {
    auto url = parse_url(text);
    ASSERT_TRUE(url.has_value()) << text;
    EXPECT_EQ(url->path, path) << text;
  }
}

}  // namespace
}  // namespace assistant
