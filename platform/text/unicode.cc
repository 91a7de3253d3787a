/*
 * Converts, counts, cuts and classifies text by stepping through it one code point at a time.
 * next_u8 and next_u16 read, append_u8 and append_u16 write; lossy functions replace what the
 * readers report as broken with U+FFFD, while the strict ones give up on it. Both readers need `i`
 * below the size and move it forward, which is what ends the callers' loops. Positions in UTF-8
 * are byte offsets even where a limit counts code points.
 */
#include "platform/text/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace text {
namespace {

// Decodes one code point at `i`; returns -1 for an invalid sequence (advancing one byte).
UChar32 next_u8(std::string_view s, std::size_t& i) {
  UChar32 c;
  // U8_NEXT is given int32_t positions here, so a text must be shorter than 2^31 bytes.
  int32_t pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c;
}

// ICU's UTF-16 and UTF-8 macros mix the signed UChar32 with unsigned masks.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"

// Decodes one code point of UTF-16 at `i`: a lone surrogate comes back as itself.
UChar32 next_u16(std::u16string_view s, std::size_t& i) {
  UChar32 c;
  U16_NEXT(s.data(), i, s.size(), c);
  return c;
}

// After next_u16 a proper pair is already one code point above 0xFFFF, so a surrogate seen here is
// an unpaired one.
bool is_surrogate(UChar32 c) { return U_IS_SURROGATE(c); }

void append_u8(std::string& out, UChar32 c) {
  uint8_t buf[4];
  int32_t len = 0;
  UBool error = false;
  U8_APPEND(buf, len, 4, c, error);
#pragma GCC diagnostic pop
  // Set for values UTF-8 cannot hold, such as a surrogate or anything above 0x10FFFF; from_utf32
  // relies on this, as it passes its input on unchecked. The three bytes are U+FFFD.
  if (error) {
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
}

void append_u16(std::u16string& out, UChar32 c) {
  if (c > 0xFFFF) {
    // U+1F600, for example, becomes 0xD83D followed by 0xDE00.
    out.push_back(static_cast<char16_t>(U16_LEAD(c)));
    out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
  } else {
    out.push_back(static_cast<char16_t>(c));
  }
}

}  // namespace

std::u16string to_utf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: no byte yields more than one unit, and a four-byte character yields two.
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    UChar32 c = next_u8(utf8, i);
    append_u16(out, c < 0 ? 0xFFFD : c);
  }
  return out;
}

std::optional<std::u16string> to_utf16_strict(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    UChar32 c = next_u8(utf8, i);
    if (c < 0) return std::nullopt;
    append_u16(out, c);
  }
  return out;
}

std::string to_utf8(std::u16string_view utf16) {
  std::string out;
  // A starting size, not a bound: one unit can need three bytes, and a Cyrillic letter takes two.
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size();) {
    UChar32 c = next_u16(utf16, i);
    append_u8(out, is_surrogate(c) ? 0xFFFD : c);
  }
  return out;
}

std::optional<std::string> to_utf8_strict(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size();) {
    UChar32 c = next_u16(utf16, i);
    if (is_surrogate(c)) return std::nullopt;
    append_u8(out, c);
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (next_u8(bytes, i) < 0) return false;
  }
  return true;
}

std::size_t utf16_length(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    UChar32 c = next_u8(utf8, i);
    // A broken sequence is negative and counts 1, like the single U+FFFD that to_utf16 writes, so
    // the result equals the length of to_utf16's output.
    n += (c > 0xFFFF) ? 2 : 1;
  }
  return n;
}

std::size_t scalar_count(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size(); ++n) next_u8(utf8, i);
  return n;
}

std::string take_scalars(std::string_view utf8, std::size_t max_scalars) {
  std::size_t i = 0;
  // Advances a byte offset and copies the original bytes, so broken ones are kept unchanged. For
  // "Привет 😀!" and 7, `i` stops at 13: six letters of two bytes and a space.
  for (std::size_t n = 0; n < max_scalars && i < utf8.size(); ++n) next_u8(utf8, i);
  return std::string(utf8.substr(0, i));
}

std::u16string take_units(std::u16string_view utf16, std::size_t max_units) {
  if (utf16.size() <= max_units) return std::u16string(utf16);
  std::size_t n = max_units;
  // The last kept unit would be the first half of a pair, so it goes too: "ab😀" cut to 3 units
  // gives "ab". The result can thus be one unit shorter than the limit.
  if (n > 0 && U16_IS_LEAD(utf16[n - 1])) --n;
  return std::u16string(utf16.substr(0, n));
}

std::u16string to_lower(std::u16string_view utf16) {
  // The `false` tells ICU that the text need not end in NUL, which a string_view does not promise.
  icu::UnicodeString s(false, reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()));
  icu::UnicodeString copy(s);
  // The root locale keeps the result independent of the user's language; Turkish rules, for one,
  // map "I" to a dotless letter. Lower-casing can change the length, so it is read from `copy`.
  copy.toLower(icu::Locale::getRoot());
  return std::u16string(reinterpret_cast<const char16_t*>(copy.getBuffer()), static_cast<std::size_t>(copy.length()));
}

std::string to_lower(std::string_view utf8) { return to_utf8(to_lower(std::u16string_view(to_utf16(utf8)))); }

bool is_whitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
bool is_letter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }
bool is_alnum(char32_t c) { return u_isalpha(static_cast<UChar32>(c)) || u_isdigit(static_cast<UChar32>(c)); }
bool is_control(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR; }

std::u32string to_utf32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    UChar32 c = next_u8(utf8, i);
    out.push_back(static_cast<char32_t>(c < 0 ? 0xFFFD : c));
  }
  return out;
}

std::string from_utf32(std::u32string_view utf32) {
  std::string out;
  for (char32_t c : utf32) append_u8(out, static_cast<UChar32>(c));
  return out;
}

std::string trim(std::string_view utf8) {
  std::u32string cps = to_utf32(utf8);
  std::size_t b = 0, e = cps.size();
  while (b < e && is_whitespace(cps[b])) ++b;
  while (e > b && is_whitespace(cps[e - 1])) --e;
  // Re-slice the original bytes so invalid sequences inside survive unchanged.
  std::size_t i = 0, start = 0, end = utf8.size();
  for (std::size_t n = 0; n < cps.size() && i <= utf8.size(); ++n) {
    if (n == b) start = i;
    if (n == e) { end = i; break; }
    next_u8(utf8, i);
  }
  // Empty or all white space: the loop never reached b, so without this the text would come back
  // whole.
  if (b == cps.size()) return {};
  return std::string(utf8.substr(start, end - start));
}

std::string trim_start(std::string_view utf8) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t next = i;
    UChar32 c = next_u8(utf8, next);
    // A broken byte ends the trimming and is kept; `i` moves on only past proven white space.
    if (c < 0 || !is_whitespace(static_cast<char32_t>(c))) break;
    i = next;
  }
  return std::string(utf8.substr(i));
}

std::vector<std::string> split_whitespace(std::string_view utf8) {
  std::vector<std::string> words;
  std::size_t start = 0, i = 0;
  bool in_word = false;
  while (i < utf8.size()) {
    std::size_t at = i;
    UChar32 c = next_u8(utf8, i);
    bool space = c >= 0 && is_whitespace(static_cast<char32_t>(c));
    if (space && in_word) {
      // `at` is where the separator begins, so a multi-byte space such as U+3000 leaves no bytes
      // in the word.
      words.emplace_back(utf8.substr(start, at - start));
      in_word = false;
    } else if (!space && !in_word) {
      start = at;
      in_word = true;
    }
  }
  if (in_word) words.emplace_back(utf8.substr(start));
  return words;
}

bool is_blank(std::string_view utf8) {
  // Broken bytes arrive as U+FFFD, which is not white space, so they make a text non-blank; an
  // empty text is blank.
  for (char32_t c : to_utf32(utf8)) {
    if (!is_whitespace(c)) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes of multi-byte characters lie outside A to Z, so UTF-8 passes through intact and the
    // length stays the same.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace text
