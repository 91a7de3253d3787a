#include "platform/sys/json_read.h"

#include <gtest/gtest.h>

namespace sys {
namespace {

std::string nested(int depth, std::string_view inner = "") {
  const auto count = static_cast<std::size_t>(depth);
  return std::string(count, '[') + std::string(inner) + std::string(count, ']');
}

TEST(ParseJson, NestingDeeperThanTheBoundIsRefusedLikeMalformedText) {
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth)));
  EXPECT_FALSE(parse_json(nested(kMaxJsonDepth + 1)));
  EXPECT_FALSE(parse_json(R"({"a":)" + nested(kMaxJsonDepth) + "}"));
  // Brackets inside strings, escaped quotes included, are text.
  EXPECT_TRUE(parse_json(R"(["\"[[[[)" + std::string(200, '{') + R"("])"));
  EXPECT_FALSE(parse_json("[1,"));

  // The shape that used to overflow the stack while the object grew: it is refused, and
  // quickly, both as an ordered and as a plain value.
  const std::string hostile = R"({"args":)" + nested(100000) + R"(,"cwd":"/"})";
  EXPECT_FALSE(parse_json(hostile));
  EXPECT_FALSE(parse_json<nlohmann::json>(hostile));
}

TEST(ParseJson, LoneSurrogatesBecomeReplacementCharactersOnlyWhenAsked) {
  struct Case {
    const char* text;
    const char* replaced;  // the decoded string
  } cases[] = {
      {R"("a\ud83d")", "a\xEF\xBF\xBD"},                          // high half of a pair, cut off
      {R"("\ude00b")", "\xEF\xBF\xBD" "b"},                       // low half alone
      {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // lone high before a full pair
      {R"("\ud83d\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\\ud83d")", "\\ud83d"},  // an escaped backslash, no escape at all
  };
  for (const auto& c : cases) {
    auto lenient = parse_json(c.text, LoneSurrogates::Replace);
    ASSERT_TRUE(lenient) << c.text;
    EXPECT_EQ(lenient->get<std::string>(), c.replaced) << c.text;
  }
  EXPECT_FALSE(parse_json(R"("a\ud83d")"));
  // A whole pair is kept as it is in both modes.
  EXPECT_EQ(parse_json(R"("\ud83d\ude00")", LoneSurrogates::Replace)->get<std::string>(), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace sys
