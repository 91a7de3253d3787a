/*
 * Checks conversions, cuts and white space rules on Cyrillic, an emoji and broken bytes, because
 * plain ASCII would not tell bytes, UTF-16 units and code points apart.
 */
#include "platform/text/unicode.h"

#include <gtest/gtest.h>

namespace text {
namespace {

TEST(Unicode, RoundTripsAndCounts) {
  const std::string s = "Привет 😀!";
  EXPECT_EQ(to_utf8(to_utf16(s)), s);
  EXPECT_EQ(utf16_length(s), 10u);  // the emoji takes a surrogate pair
  EXPECT_EQ(scalar_count(s), 9u);
  EXPECT_EQ(take_scalars(s, 7), "Привет ");
}

TEST(Unicode, StrictDecodersRefuseBrokenInput) {
  EXPECT_FALSE(to_utf16_strict("a\xFF").has_value());
  EXPECT_EQ(to_utf16("a\xFF"), u"a\uFFFD");
  const char16_t lone[] = {u'x', 0xD83D};
  EXPECT_FALSE(to_utf8_strict(std::u16string_view(lone, 2)).has_value());
  EXPECT_EQ(to_utf8(std::u16string_view(lone, 2)), "x\xEF\xBF\xBD");
  // Two bytes that would spell "/" (0x2F), which UTF-8 allows only as one byte.
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));  // overlong
}

TEST(Unicode, TakeUnitsNeverSplitsAPair) {
  std::u16string s = u"ab😀";
  // The third unit is the emoji's first half, so the cut falls back to two.
  EXPECT_EQ(take_units(s, 3), u"ab");
  EXPECT_EQ(take_units(s, 4), s);
}

TEST(Unicode, CyrillicCaseAndProperties) {
  EXPECT_EQ(to_lower("ПРИВЕТ, Мир Ё"), "привет, мир ё");
  EXPECT_TRUE(is_letter(U'ж'));
  EXPECT_FALSE(is_letter(U'5'));
  EXPECT_TRUE(is_whitespace(U'\u00A0'));
  EXPECT_EQ(trim("\u00A0 слово\t\n"), "слово");
  EXPECT_TRUE(is_blank(" \u2003\n"));
  EXPECT_TRUE(ascii_iequals("Telegram.EXE", "telegram.exe"));
}

TEST(Unicode, SplitsAndTrimsOnUnicodeWhiteSpace) {
  EXPECT_EQ(split_whitespace("\u3000Код\u00A0 подтверждения\t#x "),
            (std::vector<std::string>{"Код", "подтверждения", "#x"}));
  EXPECT_TRUE(split_whitespace(" \u2028 ").empty());
  // A broken byte is part of a word, not a separator.
  EXPECT_EQ(split_whitespace("a\xFF b"), (std::vector<std::string>{"a\xFF", "b"}));
  EXPECT_EQ(trim_start("\u2003 \u0439 x "), "\u0439 x ");
  EXPECT_EQ(trim_start(" \n"), "");
}

}  // namespace
}  // namespace text
