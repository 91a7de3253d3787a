// Which suggestion texts may be typed into another application.
#include <gtest/gtest.h>

#include "inline/classify.h"

namespace inline_ {
namespace {

struct Case {
  std::string input;
  bool expected;
};

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(PlainSuggestion, Texts) {
  const Case cases[] = {
      {"Привет! Буду через 10 минут", true},
      {repeat("ж", 500), true},           // the limit counts characters, not bytes
      {repeat("ж", 501), false},
      {" " + repeat("x", 500), false},    // white space around the text counts too
      {repeat("😀", 500), true},          // one character each although two UTF-16 units
      {"", false},
      {" \u00A0\u3000", false},
      {"две\nстроки", false},
      {"a\tb", false},
      {"a\rb", false},
      {"конец\x7F", false},
      {"a\u0085b", false},                // a C1 control
      {"ok\xFF", false},                  // broken UTF-8
      {"```python", false},
      {"  ```", false},
      {"[1, 2]", false},
      {"[true]", false},
      {"[]", false},
      {"{ }", false},
      {"{\"reply\": \"да\"}", false},
      {"[ \"да\", \"нет\"]", false},
      {"{'a'}", false},
      {"[[1]", false},                    // not JSON, but opens like a nested array
      {"[Шутка] а если серьёзно", true},
      {"{ok}", true},
      {"\"Привет\"", true},               // a JSON string is fine
      {"42", true},
      {"null", true},
      {"\"role\": \"assistant\"", false},
      {"'text' : привет", false},
      {"\"reply_to\":1", false},
      {"\"facts\"\u00A0: []", false},
      {"\"text\" is a word", true},
      {"\"Text\": capitalised keys are ordinary words", true},
      {"\"role' : mixed quotes", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_plain_suggestion_text(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace inline_
