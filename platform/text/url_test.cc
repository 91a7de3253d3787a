/*
 * Runs two tables of sample links through the strict and the lenient URL reader and compares the
 * parsed parts, then feeds the lenient reader texts it must refuse; each failure message prints
 * the input, which identifies the row.
 */
#include "platform/text/url.h"

#include <gtest/gtest.h>

namespace text {
namespace {

TEST(ParseUrl, QueryAndFragmentAreSplitOffThePath) {
  const struct {
    const char* text;
    const char* path;
    // An absent part and an empty one differ: "/a#" must give an empty fragment, "/a" none at all.
    // The first "#" ends the query search, so in "/a#c?d" the "?" belongs to the fragment.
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

TEST(ParseAddress, ReadsWhatABrowserShows) {
  using namespace std::string_literals;
  const struct {
    // In "/a/./b/../../c/." the two ".." segments take away b and then a, and the final "." leaves
    // a closing slash, which gives "/c/".
    std::string text;
    const char* host;
    const char* path;
    std::optional<std::string> query;
  } cases[] = {
      {" \x01https://h.example/a\n", "h.example", "/a", std::nullopt},
      {"https://h.exa\tmple/a\r\nb", "h.example", "/ab", std::nullopt},
      {"https://h.example/a b?c d", "h.example", "/a%20b", "c%20d"},
      {"https://h.example/\xD0\xBF", "h.example", "/%D0%BF", std::nullopt},
      {"https://h.example/a/./b/../../c/.", "h.example", "/c/", std::nullopt},
      {"https://h.example/../..", "h.example", "/", std::nullopt},
      {"https://h.example/a/..?x=/../", "h.example", "/", "x=/../"},
      {"https://H.Example", "h.example", "/", std::nullopt},
      {"https:/h.example/a", "h.example", "/a", std::nullopt},
      {"HTTP:///h.example", "h.example", "/", std::nullopt},
      {"https://H%2Eexample%2e/", "h.example.", "/", std::nullopt},
      {"ftp://Files.example", "Files.example", "/", std::nullopt},
      {"mailto:a@b.example", "", "a@b.example", std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = parse_address(c.text);
    ASSERT_TRUE(url) << ::testing::PrintToString(c.text);
    EXPECT_EQ(url->host, c.host) << ::testing::PrintToString(c.text);
    EXPECT_EQ(url->path, c.path) << ::testing::PrintToString(c.text);
    EXPECT_EQ(url->query, c.query) << ::testing::PrintToString(c.text);
  }
  for (const std::string& bad :
       {""s, "h.example/a"s, "https://h.example/a\x01/b"s, "https://h.example/\x7f"s, "https://h.example/\0"s,
        "\0https://h.example/"s, "https://h ex.example/"s, "https://h.example:65536/"s, "https:////h.example/"s,
        "https:h.example"s, "https://h%20x.example/"s, "https://h%2Fx.example/"s, "https://h%zz.example/"s}) {
    EXPECT_FALSE(parse_address(bad)) << ::testing::PrintToString(bad);
  }
}

}  // namespace
}  // namespace text
