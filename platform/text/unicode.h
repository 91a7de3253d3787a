// Unicode helpers. Strings are UTF-8 inside the program; UTF-16 appears where the desktop
// counts text in UTF-16 code units (field text, selections, caret ranges). Every function says
// which unit a count or limit uses. Case mapping and character properties go through ICU, so
// Cyrillic behaves like Latin.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// UTF-8 -> UTF-16. Lossy: each invalid byte sequence becomes U+FFFD.
std::u16string to_utf16(std::string_view utf8);
// UTF-16 -> UTF-8. Lossy: each unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::u16string_view utf16);
// Strict forms: nothing when the input is not well formed.
std::optional<std::u16string> to_utf16_strict(std::string_view utf8);
std::optional<std::string> to_utf8_strict(std::u16string_view utf16);

bool is_valid_utf8(std::string_view bytes);

// Counts.
std::size_t utf16_length(std::string_view utf8);   // UTF-16 code units
std::size_t scalar_count(std::string_view utf8);   // Unicode scalar values (code points)

// The first `max_scalars` scalar values of a UTF-8 text (never splits a character).
std::string take_scalars(std::string_view utf8, std::size_t max_scalars);
// The first `max_units` UTF-16 units of a UTF-16 text, never leaving half a surrogate pair.
std::u16string take_units(std::u16string_view utf16, std::size_t max_units);

// Full Unicode lower-casing (root locale), e.g. "ПРИВЕТ" -> "привет".
std::string to_lower(std::string_view utf8);
std::u16string to_lower(std::u16string_view utf16);

// Character properties of one code point.
bool is_whitespace(char32_t c);  // Unicode White_Space
bool is_letter(char32_t c);      // general category L*
bool is_alnum(char32_t c);       // letters and decimal digits
bool is_control(char32_t c);     // general category Cc

// Decodes UTF-8 into code points (invalid bytes -> U+FFFD).
std::u32string to_utf32(std::string_view utf8);
std::string from_utf32(std::u32string_view utf32);

// White space (Unicode White_Space) removed from both ends / checked.
std::string trim(std::string_view utf8);
std::string trim_start(std::string_view utf8);
bool is_blank(std::string_view utf8);

// Words separated by runs of Unicode White_Space; no empty words.
std::vector<std::string> split_whitespace(std::string_view utf8);

// ASCII-only case-insensitive equality (for identifiers such as executable names).
bool ascii_iequals(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view s);

}  // namespace text
