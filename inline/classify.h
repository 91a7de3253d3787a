// Pure classifiers that decide, from names and texts alone, where inline suggestions may appear
// and what may be typed: browser processes, off-limits web sites, empty field values, plain
// suggestion texts, failure texts for the user, secret and message-composer field labels, and the
// shape of the messenger composer that has no label. They keep no state, never fail and are safe to
// call from any thread (including the hook thread).
//
// Texts are UTF-8. Invalid byte sequences are read as U+FFFD unless a function says otherwise.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace inline_ {

// Process name = executable file name without its extension ("chrome", not "chrome.exe").
// True when the name, with its ASCII letters lower-cased, is one of the known browsers.
bool is_browser_name(std::string_view process_name);

// One built-in off-limits site: the domain (lower-case, no trailing dot) and a path prefix that
// the page's path must start with ("" matches every path).
struct ExcludedSite {
  std::string_view domain;
  std::string_view path_prefix;
};

// The built-in list, in the order it is searched.
std::span<const ExcludedSite> excluded_sites();

// True when `url` parses as a URL with a host that is a listed domain or any subdomain of one,
// and its path starts with that entry's prefix. Unparsable or hostless text is false.
bool is_excluded_site(std::string_view url);

// True when every character is Unicode White_Space, U+200B or U+FEFF; the empty text is blank.
bool is_blank_text(std::string_view text);

// The longest suggestion that may be typed, in Unicode scalar values.
inline constexpr std::size_t kMaxSuggestionScalars = 500;

// True when a suggestion is plain one-line text that may be typed into another application:
// not blank, at most kMaxSuggestionScalars scalars, no control characters, and nothing that looks
// like code, a structured message or a JSON object/array. Invalid UTF-8 is never plain.
bool is_plain_suggestion_text(std::string_view suggestion);

// The Russian text that explains a failed inline reply, by the reply's error code (compared
// exactly). Nothing for no code, "skip" and "empty".
std::optional<std::string> inline_error_text(std::optional<std::string_view> code);

// True when a field's label marks a secret: password, one-time code, card data.
bool classify_sensitive_field(std::string_view label);

// True when a field's label names a message composer ("Type a message", "Введите сообщение"...),
// allowing trailing dots/ellipsis and a trailing "#channel" or "@person" tag.
bool classify_message_field(std::string_view label);

// A rectangle in screen pixels.
struct RectF {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// True when an unlabelled field of the "telegram" process sits where that messenger's composer
// does: wide, low and flat, across the bottom of its window.
bool looks_like_telegram_composer(std::string_view process_name, std::string_view label,
                                  const RectF& field, const RectF& window);

}  // namespace inline_
