#include "win/screen.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "platform/text/unicode.h"

namespace win {
namespace {

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (auto p : prefixes) {
    if (text.starts_with(p)) return true;
  }
  return false;
}

bool equals_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (text == w) return true;
  }
  return false;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Trimmed lines of a text split at "\n".
std::vector<std::string> trimmed_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (auto line : split(text, '\n')) lines.push_back(text::trim(line));
  return lines;
}

// Length in bytes of the last code point of a non-empty UTF-8 text.
std::size_t last_char_size(std::string_view s) {
  std::size_t n = 1;
  while (n < s.size() && n < 4 && (static_cast<unsigned char>(s[s.size() - n]) & 0xC0) == 0x80) ++n;
  return n;
}

std::string_view trim_end_whitespace(std::string_view s) {
  while (!s.empty()) {
    std::size_t n = last_char_size(s);
    auto cps = text::to_utf32(s.substr(s.size() - n));
    if (cps.size() != 1 || !text::is_whitespace(cps[0])) break;
    s.remove_suffix(n);
  }
  return s;
}

bool only_digits_and_colons(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || c == ':'; });
}

std::optional<double> parse_finite(std::string_view field) {
  double value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc() || end != field.data() + field.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

bool is_sender_name(std::string_view trimmed) { return trimmed == "Me" || trimmed == "Вы"; }

// A bubble or UI group being built: text and the union rectangle.
struct Block {
  std::string text;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool is_text_control = false;
  double right() const { return x + width; }
  double center_x() const { return x + width / 2; }
};

// Appends a line below the block; the block now ends at the line's bottom.
void join(Block& block, const std::string& text, double x, double y, double width, double height) {
  const double left = std::min(block.x, x);
  const double right = std::max(block.right(), x + width);
  block.x = left;
  block.width = right - left;
  block.height = y + height - block.y;
  block.text += "\n";
  block.text += text;
}

bool aligned(const Block& block, double x, double width) {
  return std::abs(x - block.x) < 24 || std::abs(x + width - block.right()) < 24;
}

// Side by geometry alone: nearer the region's right edge is "me"; a tie is "them".
ChatRole side_by_gaps(const Block& bubble, const CaptureRegion& region) {
  const double right_gap = std::max(0.0, region.left + region.width - bubble.right());
  const double left_gap = std::max(0.0, bubble.x - region.left);
  return right_gap < left_gap ? ChatRole::Me : ChatRole::Them;
}

bool is_bidi_format(char32_t c) {
  return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string without_bidi_formatting(std::string_view s) {
  auto cps = text::to_utf32(s);
  std::erase_if(cps, is_bidi_format);
  return text::from_utf32(cps);
}

std::string_view first_line(std::string_view s) {
  s = s.substr(0, s.find('\n'));
  if (s.ends_with('\r')) s.remove_suffix(1);
  return s;
}

bool contains(const ScreenRectF& r, const ScreenPoint& p) {
  return p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
}

}  // namespace

std::string_view role_text(ChatRole role) { return role == ChatRole::Me ? "me" : "them"; }

void to_json(nlohmann::ordered_json& json, const ChatMessage& message) {
  json = nlohmann::ordered_json{{"role", role_text(message.role)}, {"text", message.text}};
}

CaptureRegion capture_region(const ScreenRectF& window, const std::optional<ScreenRectF>& composer, TextRoad road) {
  CaptureRegion r;
  if (composer) {
    const double margin = std::min(0.06 * window.width, 90.0);
    r.left = std::max(window.x, composer->x - margin);
    r.width = margin + composer->width + 24;
    r.top = window.y;
    r.height = composer->y - window.y;
    r.bottom_cut = composer->y;
  } else {
    r.left = window.x + 0.3 * window.width;
    r.width = 0.7 * window.width;
    r.top = window.y;
    r.height = window.height;
    r.bottom_cut = window.y + window.height - 0.08 * window.height;
  }
  r.top_cut = road == TextRoad::Ocr ? window.y + std::min(0.12 * window.height, 140.0)
                                    : window.y + std::min(0.08 * window.height, 80.0);
  return r;
}

std::vector<OcrLine> parse_ocr_tsv(std::string_view tsv, double origin_x, double origin_y, double scale) {
  std::vector<OcrLine> lines;
  if (!std::isfinite(scale) || scale <= 0) return lines;
  std::string last_key;
  bool header = true;
  for (auto row : split(tsv, '\n')) {
    if (header) {
      header = false;
      continue;
    }
    if (row.ends_with('\r')) row.remove_suffix(1);
    auto f = split(row, '\t');
    if (f.size() != 12 || f[0] != "5") continue;
    auto left = parse_finite(f[6]), top = parse_finite(f[7]), width = parse_finite(f[8]),
         height = parse_finite(f[9]), confidence = parse_finite(f[10]);
    if (!left || !top || !width || !height || !confidence) continue;
    if (*width <= 0 || *height <= 0 || *confidence < 20) continue;
    std::string word = text::trim(f[11]);
    if (word.empty()) continue;

    std::string key = std::string(f[1]) + "/" + std::string(f[2]) + "/" + std::string(f[3]) + "/" + std::string(f[4]);
    const double x = *left / scale + origin_x, y = *top / scale + origin_y;
    const double w = *width / scale, h = *height / scale;
    if (!lines.empty() && key == last_key) {
      OcrLine& line = lines.back();
      const double right = std::max(line.x + line.width, x + w), bottom = std::max(line.y + line.height, y + h);
      line.x = std::min(line.x, x);
      line.y = std::min(line.y, y);
      line.width = right - line.x;
      line.height = bottom - line.y;
      line.text += " ";
      line.text += word;
    } else {
      lines.push_back({std::move(word), x, y, w, h});
      last_key = std::move(key);
    }
  }
  return lines;
}

std::vector<ChatMessage> group_ocr_lines(const std::vector<OcrLine>& lines, const ScreenRectF& window,
                                         const std::optional<ScreenRectF>& composer) {
  const CaptureRegion region = capture_region(window, composer, TextRoad::Ocr);
  std::vector<OcrLine> passing;
  for (const auto& line : lines) {
    if (line.x < region.left - 2 || line.y < region.top_cut || line.y + line.height > region.bottom_cut + 2) continue;
    std::string text = strip_trailing_time(text::trim(line.text));
    if (text.empty() || is_status_label(text) || is_composer_placeholder(text)) continue;
    OcrLine kept = line;
    kept.text = std::move(text);
    passing.push_back(std::move(kept));
  }
  std::stable_sort(passing.begin(), passing.end(), [](const OcrLine& a, const OcrLine& b) { return a.y < b.y; });

  std::vector<Block> bubbles;
  for (const auto& line : passing) {
    if (!bubbles.empty()) {
      Block& b = bubbles.back();
      const double gap = line.y - (b.y + b.height);
      if (gap < std::max(line.height, 0.5 * b.height) && aligned(b, line.x, line.width)) {
        join(b, line.text, line.x, line.y, line.width, line.height);
        continue;
      }
    }
    bubbles.push_back({line.text, line.x, line.y, line.width, line.height});
  }

  std::vector<ChatMessage> messages;
  for (const auto& b : bubbles) messages.push_back({side_by_gaps(b, region), b.text});
  return messages;
}

ScreenTranscript build_screen_transcript(ScreenTranscript transcript, const std::vector<UiTextItem>& items,
                                         const ScreenRectF& window, const std::optional<ScreenRectF>& composer,
                                         const std::optional<ScreenPoint>& cursor) {
  const CaptureRegion region = capture_region(window, composer, TextRoad::UiAutomation);

  std::vector<UiTextItem> passing;
  for (const auto& item : items) {
    if (item.x < region.left - 2 || item.y < region.top_cut || item.y + item.height > region.top + region.height + 2) {
      continue;
    }
    passing.push_back(item);
  }
  std::stable_sort(passing.begin(), passing.end(), [](const UiTextItem& a, const UiTextItem& b) {
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  });
  std::vector<UiTextItem> unique;
  for (auto& item : passing) {
    if (!unique.empty()) {
      const auto& last = unique.back();
      if (item.text == last.text && std::abs(item.x - last.x) < 2 && std::abs(item.y - last.y) < 2) continue;
    }
    unique.push_back(std::move(item));
  }

  std::vector<Block> groups;
  for (const auto& item : unique) {
    if (!groups.empty()) {
      Block& g = groups.back();
      const double gap = item.y - (g.y + g.height);
      const bool close = aligned(g, item.x, item.width) && gap >= -2 && gap < 6;
      const bool same_side = message_side(g.text, g.center_x(), region) ==
                             message_side(item.text, item.x + item.width / 2, region);
      const std::string item_trimmed = text::trim(item.text);
      const bool sender_continuation = g.is_text_control && item.is_text_control && is_sender_name(text::trim(g.text)) &&
                                       !is_status_label(item_trimmed) && gap >= 0 && gap <= 10 &&
                                       std::abs(g.x - item.x) <= 4;
      const bool sender_label = item.is_text_control && is_sender_name(item_trimmed);
      const bool candidate = sender_continuation || (close && same_side && !sender_label);
      if (candidate && !has_time_label(g.text) && !has_time_label(item.text)) {
        join(g, item.text, item.x, item.y, item.width, item.height);
        continue;
      }
    }
    groups.push_back({item.text, item.x, item.y, item.width, item.height, item.is_text_control});
  }

  // A quoted message shown just above the composer while the user replies to it.
  std::optional<std::size_t> preview;
  if (composer) {
    for (std::size_t i = groups.size(); i-- > 0;) {
      const Block& g = groups[i];
      if (composer->y - (g.y + g.height) >= 90) continue;
      const std::string head = text::to_lower(first_line(g.text));
      if (starts_with_any(head, {"reply to", "replying to", "ответ ", "в ответ"})) {
        preview = i;
        break;
      }
    }
  }

  struct Placed {
    ChatMessage message;
    Block block;
  };
  std::vector<Placed> placed;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (preview == i) continue;
    const Block& g = groups[i];
    std::string body;
    const std::string plain = without_bidi_formatting(g.text);
    for (auto line : split(plain, '\n')) {
      std::string trimmed = text::trim(line);
      if (trimmed.empty() || is_status_label(trimmed) || is_reply_header(trimmed)) continue;
      if (!body.empty()) body += "\n";
      body += trimmed;
    }
    if (body.empty() || is_composer_placeholder(body)) continue;
    placed.push_back({{message_side(g.text, g.center_x(), region), std::move(body)}, g});
  }

  transcript.messages.clear();
  for (const auto& p : placed) transcript.messages.push_back(p.message);
  transcript.context.reset();

  if (preview) {
    const std::string& text = groups[*preview].text;
    const std::size_t nl = text.find('\n');
    std::string rest = nl == std::string::npos ? std::string() : text.substr(nl + 1);
    if (!text::is_blank(rest)) {
      transcript.context = std::move(rest);
      transcript.mode = "reply";
    }
  }
  if (!transcript.context && cursor) {
    const ScreenRectF area{region.left, region.top, region.width, region.height};
    if (contains(area, *cursor)) {
      for (const auto& p : placed) {
        if (p.message.role != ChatRole::Them) continue;
        if (contains({p.block.x, p.block.y, p.block.width, p.block.height}, *cursor)) {
          transcript.context = p.message.text;
          transcript.mode = "hover";
          break;
        }
      }
    }
  }
  if (!transcript.context) {
    if (auto incoming = last_incoming_text(transcript.messages)) {
      transcript.context = std::move(incoming);
      transcript.mode = "chat";
    }
  }
  keep_last_messages(transcript.messages);
  return transcript;
}

std::optional<std::string> last_incoming_text(const std::vector<ChatMessage>& messages) {
  std::size_t end = messages.size();
  while (end > 0 && messages[end - 1].role != ChatRole::Them) --end;
  if (end == 0) return std::nullopt;
  std::size_t begin = end - 1;
  while (begin > 0 && messages[begin - 1].role == ChatRole::Them) --begin;
  std::string joined = messages[begin].text;
  for (std::size_t i = begin + 1; i < end; ++i) joined += "\n" + messages[i].text;
  return joined;
}

void keep_last_messages(std::vector<ChatMessage>& messages) {
  if (messages.size() > kMaxTranscriptMessages) {
    messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(kMaxTranscriptMessages));
  }
}

bool is_delivery_time_label(std::string_view text) {
  return starts_with_any(text, {"Sent ", "Received ", "Seen ", "Отправлено ", "Получено "}) &&
         (text.find(" at ") != std::string_view::npos || text.find(" в ") != std::string_view::npos);
}

bool has_time_label(std::string_view text) {
  for (const auto& line : trimmed_lines(text)) {
    if (is_delivery_time_label(line)) return true;
  }
  return false;
}

bool is_status_label(std::string_view text) {
  if (equals_any(text, {"Me", "Я", "Вы", "Seen", "Read", "Sent", "Edited", "Pinned", "Received", "Delivered",
                        "Forwarded", "Изменено", "Прочитано", "Доставлено", "Отправлено", "Закреплено"})) {
    return true;
  }
  if (is_delivery_time_label(text) || starts_with_any(text, {"Edited at ", "Reactions:", "Реакции:"})) return true;
  std::string_view clock = text;
  if (clock.ends_with(" AM")) clock.remove_suffix(3);
  if (clock.ends_with(" PM")) clock.remove_suffix(3);
  return !clock.empty() && clock.size() <= 5 && clock.find(':') != std::string_view::npos &&
         only_digits_and_colons(clock);
}

std::string strip_trailing_time(std::string_view text) {
  std::string_view s = text;
  for (;;) {
    std::string_view before = s;
    s = trim_end_whitespace(s);
    while (s.ends_with("✓") || s.ends_with("✔")) s.remove_suffix(std::string_view("✓").size());
    if (s == before) break;
  }
  std::string_view body = s;
  if (body.ends_with(" AM") || body.ends_with(" PM")) body.remove_suffix(3);
  const std::size_t space = body.rfind(' ');
  if (space != std::string_view::npos) {
    std::string_view tail = body.substr(space + 1);
    if ((tail.size() == 4 || tail.size() == 5) && tail.find(':') != std::string_view::npos &&
        only_digits_and_colons(tail)) {
      return std::string(trim_end_whitespace(body.substr(0, space)));
    }
  }
  return std::string(s);
}

bool is_composer_placeholder(std::string_view text) {
  return equals_any(text, {"Message", "Write a message...", "Write a message…", "Сообщение", "Написать сообщение...",
                           "Напишите сообщение..."});
}

bool is_reply_header(std::string_view line) {
  return starts_with_any(line, {"In reply to ", "Reply to ", "В ответ на ", "Ответ на "});
}

ChatRole message_side(std::string_view text, double center_x, const CaptureRegion& region) {
  const auto lines = trimmed_lines(text);
  for (const auto& line : lines) {
    if (is_sender_name(line)) return ChatRole::Me;
    if (is_delivery_time_label(line) && starts_with_any(line, {"Sent ", "Отправлено "})) return ChatRole::Me;
  }
  for (const auto& line : lines) {
    if (is_delivery_time_label(line) && starts_with_any(line, {"Received ", "Получено "})) return ChatRole::Them;
  }
  return center_x > region.left + 0.5 * region.width + 0.08 * region.width ? ChatRole::Me : ChatRole::Them;
}

}  // namespace win
