#include "platform/text/url.h"

#include <gtest/gtest.h>

namespace text {
namespace {

TEST(ParseUrl, QueryAndFragmentAreSplitOffThePath) {
  const struct {
    const char* text;
    const char* path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
  } cases[] = {
      {"https://h.example/a?b=1#c", "/a", "b=1", "c"},
      {"https://h.example/a#c?d", "/a", std::nullopt, "c?d"},
      {"https://h.example/a#", "/a", std::nullopt, ""},
      {"https://h.example/a", "/a", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
    EXPECT_EQ(url->query, c.query) << c.text;
    EXPECT_EQ(url->fragment, c.fragment) << c.text;
  }
}

}  // namespace
}  // namespace text
