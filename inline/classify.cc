// Field and process classifiers and the failure texts of inline replies.
#include "inline/classify.h"

#include <array>
#include <cmath>
#include <vector>

#include "platform/text/unicode.h"

namespace inline_ {
namespace {

// A space goes in only once out holds something, so an empty list gives an empty string. Splitting
// a label and rejoining it here turns a run of white space into one space, as the marks and labels
// below are written.
std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

bool starts_with_tag_sign(std::string_view word) {
  return !word.empty() && (word.front() == '#' || word.front() == '@');
}

}  // namespace

bool is_browser_name(std::string_view process_name) {
  static constexpr std::array<std::string_view, 7> kBrowsers = {
      "opera", "brave", "firefox", "browser", "vivaldi", "chrome", "msedge"};
  const std::string name = text::ascii_lower(process_name);
  for (auto b : kBrowsers) {
    // The whole name must match, so "msedgewebview2" is not taken for "msedge".
    if (name == b) return true;
  }
  return false;
}

bool is_blank_text(std::string_view text) {
  for (char32_t c : text::to_utf32(text)) {
    // Zero-width space and the byte-order mark are not White_Space but fields hold them when
    // they look empty.
    if (!text::is_whitespace(c) && c != U'\u200B' && c != U'\uFEFF') return false;
  }
  return true;
}

std::optional<std::string> inline_error_text(std::optional<std::string_view> code) {
  if (!code || *code == "skip" || *code == "empty") return std::nullopt;
  if (*code == "offline") return "Нет соединения. Попробуйте ещё раз";
  if (*code == "timeout" || *code == "deadline") return "Ответ задержался. Попробуйте ещё раз";
  if (*code == "rejected") return "Сервис отклонил запрос. Проверьте настройки подключения";
  // Codes not listed above end here, among them "" and "Offline", since case matters.
  return "Не удалось получить ответ. Попробуйте ещё раз";
}

bool classify_sensitive_field(std::string_view label) {
  static constexpr std::array<std::string_view, 8> kSecretMarks = {
      "password",         "пароль",      "one time code", "verification code",
      "код подтверждения", "номер карты", "card number",   "cvv"};
  // Hash tags and mentions name channels and people, not what the field holds.
  std::vector<std::string> kept;
  for (auto& w : text::split_whitespace(label)) {
    // Tags go before punctuation is folded, while the sign still starts its word: "#password" is
    // dropped whole.
    if (!starts_with_tag_sign(w)) kept.push_back(std::move(w));
  }
  std::string folded = text::to_lower(join_words(kept));
  // Replacing single bytes is sound in UTF-8, since ASCII values do not occur inside a longer
  // sequence. "One-Time_Code" becomes "one time code"; the second split below removes doubled
  // spaces this may leave.
  for (char& c : folded) {
    if (c == '-' || c == '.' || c == '_') c = ' ';
  }
  const std::string normal = join_words(text::split_whitespace(folded));
  for (auto mark : kSecretMarks) {
    // A mark may stand anywhere in the label, so "Enter CVV" matches.
    if (normal.find(mark) != std::string::npos) return true;
  }
  return false;
}

bool classify_message_field(std::string_view label) {
  static constexpr std::array<std::string_view, 8> kComposerLabels = {
      "message",   "type a message",    "send a message",      "write a message",
      "сообщение", "введите сообщение", "написать сообщение", "отправить сообщение"};
  static constexpr std::string_view kEllipsis = "…";  // U+2026

  std::string_view rest;
  // The view rest points into trimmed, which must stay alive and unchanged while rest is used.
  const std::string trimmed = text::trim(label);
  rest = trimmed;
  // Dots and ellipses come off in any mix, but a space stops the loop: "Message . ." keeps its
  // first dot and does not match.
  for (;;) {
    if (rest.ends_with('.')) {
      rest.remove_suffix(1);
    } else if (rest.ends_with(kEllipsis)) {
      rest.remove_suffix(kEllipsis.size());
    } else {
      break;
    }
  }
  std::vector<std::string> words = text::split_whitespace(text::to_lower(text::trim(rest)));
  // A trailing "#general" or "@team" names the conversation; a lone "#" or "@" is a word.
  if (!words.empty() && starts_with_tag_sign(words.back()) &&
      text::scalar_count(words.back()) >= 2) {
    // Only one tag goes, so "Message #general #random" keeps "#general" and fails below.
    words.pop_back();
  }
  const std::string normal = join_words(words);
  for (auto l : kComposerLabels) {
    if (normal == l) return true;
  }
  return false;
}

bool looks_like_telegram_composer(std::string_view process_name, std::string_view label,
                                  const RectF& field, const RectF& window) {
  if (!text::ascii_iequals(process_name, "telegram")) return false;  // also exactly 8 bytes
  if (!text::is_blank(label)) return false;
  const double x = field.x, y = field.y, w = field.width, h = field.height;
  const double X = window.x, Y = window.y, W = window.width, H = window.height;
  for (double v : {x, y, w, h, X, Y, W, H}) {
    if (!std::isfinite(v)) return false;
  }
  // A zero-height field lying on the window's bottom edge could otherwise meet the limits below.
  if (!(W > 0 && H > 0 && h > 0)) return false;
  // For a window at (100, 50) sized 1000 by 800, the field must be at least 250 wide and at most
  // 320 high, with its top at 490 or lower and its bottom between 690 and 850.
  return w >= 0.25 * W                               // wide
         && x >= X && x + w <= X + W                 // inside horizontally
         && h <= 0.4 * H                             // flat
         && y >= Y + 0.55 * H                        // top edge in the lower 45 %
         && y + h >= Y + 0.8 * H && y + h <= Y + H;  // bottom edge in the lowest fifth
}

}  // namespace inline_
