// Whether a suggestion from the service is plain text that may be typed into another application.
// Anything that looks like code, a structured message or a JSON object/array is refused: the model
// sometimes answers with its own request format instead of a message.
#include <array>

#include <nlohmann/json.hpp>

#include "inline/classify.h"
#include "platform/text/unicode.h"
#include "platform/sys/json_read.h"

namespace inline_ {
namespace {

bool is_control_char(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// `"role":`, `'text' :` and the like at the very start.
bool opens_with_quoted_key(std::string_view s) {
  static constexpr std::array<std::string_view, 7> kKeys = {
      "author", "role", "sender", "text", "messages", "reply_to", "facts"};
  for (char quote : {'"', '\''}) {
    if (!s.starts_with(quote)) continue;
    const std::string_view after_quote = s.substr(1);
    for (auto key : kKeys) {
      if (!after_quote.starts_with(key)) continue;
      std::string_view tail = after_quote.substr(key.size());
      if (!tail.starts_with(quote)) continue;
      if (text::trim_start(tail.substr(1)).starts_with(':')) return true;
    }
  }
  return false;
}

bool is_json_object_or_array(std::string_view s) {
  // Nesting too deep to parse safely is nothing a person would type as a reply.
  if (!sys::json_depth_within(s)) return true;
  const auto doc = sys::parse_json<nlohmann::json>(s);
  return doc && (doc->is_object() || doc->is_array());
}

}  // namespace

bool is_plain_suggestion_text(std::string_view suggestion) {
  // Typing a replacement character in place of broken bytes would corrupt the user's message.
  if (!text::is_valid_utf8(suggestion)) return false;

  const std::string trimmed = text::trim(suggestion);  // Unicode White_Space
  if (trimmed.empty()) return false;

  // The limit counts Unicode scalar values of the untrimmed text.
  std::size_t scalars = 0;
  for (char32_t c : text::to_utf32(suggestion)) {
    if (is_control_char(c)) return false;  // no line breaks, tabs or other controls
    ++scalars;
  }
  if (scalars > kMaxSuggestionScalars) return false;

  const std::string_view t = trimmed;
  if (t.starts_with("```")) return false;

  if (t.starts_with('{') || t.starts_with('[')) {
    const std::string inner = text::trim_start(t.substr(1));
    if (inner.empty()) return false;
    const char first = inner.front();
    if (first == '{' || first == '[' || first == '"' || first == '\'') return false;
  }

  if (opens_with_quoted_key(t)) return false;
  return !is_json_object_or_array(t);
}

}  // namespace inline_
