// Reading JSON that comes from outside the process: a second launch's hand-over, page calls,
// documents read from disk, the service's answers.
//
// The JSON library copies, compares, prints and (in places) destroys values recursively, so a
// text of a few hundred kilobytes nested tens of thousands deep overflows the stack long after
// it parsed. Every outside text goes through `parse_json`, which refuses a text nested deeper
// than kMaxJsonDepth before parsing it, exactly as it refuses malformed text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sys {

inline constexpr int kMaxJsonDepth = 64;

// True when no array or object in `text` lies more than `max_depth` levels deep ("[]" is one
// level). Brackets inside strings do not count; the text need not be valid JSON.
bool json_depth_within(std::string_view text, int max_depth = kMaxJsonDepth);

// `text` with every \uXXXX escape of an unpaired UTF-16 surrogate replaced by \ufffd (what a
// JavaScript string cut in the middle of a pair serialises to).
std::string replace_lone_surrogates(std::string_view text);

enum class LoneSurrogates {
  Refuse,   // strict JSON: the text is malformed
  Replace,  // each becomes U+FFFD
};

// The value of `text`, or nothing when it is malformed or nested too deep.
// `callback` sees the parse as it goes (the library's parser callback), for rules the library
// does not keep itself, such as refusing a key given twice.
template <typename Json = nlohmann::ordered_json>
std::optional<Json> parse_json(std::string_view text, LoneSurrogates lone = LoneSurrogates::Refuse,
                               const typename Json::parser_callback_t& callback = nullptr) {
  if (!json_depth_within(text)) return std::nullopt;
  Json value = lone == LoneSurrogates::Replace ? Json::parse(replace_lone_surrogates(text), callback, false)
                                               : Json::parse(text, callback, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace sys
