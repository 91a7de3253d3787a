// Field classifiers.
#include "win/field_classify.h"

#include <array>
#include <chrono>
#include <memory>

#include "inline/classify.h"
#include "platform/text/unicode.h"
#include "platform/text/url.h"

namespace win {
namespace {

namespace ct = desktop::control_type;

constexpr std::size_t kMaxAddressBytes = 8192;
constexpr int kMaxAncestors = 60;
constexpr std::chrono::milliseconds kAddressWalkBudget{250};

desktop::Desktop& dt() { return desktop::current(); }

bool reads_true(const desktop::UiaResult<bool>& result) { return result && *result; }
bool reads_false(const desktop::UiaResult<bool>& result) { return result && !*result; }

// Trailing dots and ellipses go, with the white space around them.
std::string strip_trailing_dots(std::string_view label) {
  std::string t = text::trim(label);
  for (;;) {
    if (!t.empty() && t.back() == '.') t.pop_back();
    else if (t.size() >= 3 && t.compare(t.size() - 3, 3, "\u2026") == 0) t.resize(t.size() - 3);
    else break;
  }
  return text::trim(t);
}

// An absolute http or https URL, as a URL parser sees it.
bool is_web_address(const std::string& address) {
  auto url = text::parse_url(address);
  return url && (url->scheme == "http" || url->scheme == "https");
}

template <typename Test>
bool focused_element_passes(Test&& test) {
  auto session = open_uia_session();
  if (!session) return false;
  auto element = focused_foreign_element(*session);
  return element && test(*element);
}

}  // namespace

bool is_sensitive_element(desktop::Element& element) {
  auto password = element.is_password();
  if (!password || *password) return true;  // an unknown password state is treated as a password
  auto type = element.control_type();
  if (!type) return false;
  if (*type != ct::ComboBox && *type != ct::Edit && *type != ct::Document) return false;
  return inline_::classify_sensitive_field(element_label(element));
}

bool is_editable_element(desktop::Element& element) {
  if (is_sensitive_element(element)) return false;
  if (!reads_true(element.is_enabled())) return false;
  auto value = element.value_pattern();
  if (!value) return false;
  if (*value) return reads_false((*value)->is_read_only());
  auto type = element.control_type();
  if (!type || (*type != ct::Edit && *type != ct::Document)) return false;
  if (!reads_true(element.is_keyboard_focusable())) return false;
  auto text_pattern = element.text_pattern();
  if (!text_pattern || !*text_pattern) return false;
  auto range = (*text_pattern)->document_range();
  if (!range || !*range) return false;
  auto read_only = (*range)->attribute(desktop::TextAttribute::IsReadOnly);
  return read_only && std::holds_alternative<bool>(*read_only) && !std::get<bool>(*read_only);
}

bool is_search_or_address_field(std::string_view label) {
  const std::string lower = text::to_lower(label);
  static constexpr std::array<std::u32string_view, 5> kWords = {U"url", U"find", U"search", U"поиск", U"найти"};
  std::u32string word;
  auto word_matches = [&] {
    for (auto w : kWords)
      if (word == w) return true;
    return false;
  };
  for (char32_t c : text::to_utf32(lower)) {
    if (text::is_alnum(c)) {
      word.push_back(c);
      continue;
    }
    if (word_matches()) return true;
    word.clear();
  }
  if (word_matches()) return true;
  if (text::trim(lower) == "address") return true;
  for (std::string_view phrase : {"address bar", "address and search", "адресная строка"})
    if (lower.find(phrase) != std::string::npos) return true;
  return false;
}

bool is_message_compose_field(desktop::Element& element) {
  if (!is_editable_element(element)) return false;
  const std::string label = text::to_lower(element_label(element));
  if (is_search_or_address_field(label)) return false;
  if (inline_::classify_message_field(label)) return true;
  const std::string normal = strip_trailing_dots(label);
  if (normal == "ответ" || normal == "reply") return true;
  if (!text::is_blank(label)) return false;

  // An unnamed field is judged by where it sits in its window.
  const desktop::WindowHandle foreground = dt().foreground_window();
  if (!reads_false(element.is_offscreen()) || !reads_true(element.is_keyboard_focusable())) return false;
  auto pid = element.process_id();
  if (!pid || *pid != window_process_id(foreground)) return false;
  auto field = element_rect(element);
  auto window = dt().window_rect(foreground);
  if (!field || !window) return false;
  const inline_::RectF field_f{field->x, field->y, field->width, field->height};
  const inline_::RectF window_f{static_cast<double>(window->left), static_cast<double>(window->top),
                                static_cast<double>(window->right) - window->left,
                                static_cast<double>(window->bottom) - window->top};
  if (!inline_::looks_like_telegram_composer(foreground_process_name(), label, field_f, window_f)) return false;
  return dt().foreground_window() == foreground;
}

bool is_focused_field_sensitive() {
  return focused_element_passes([](desktop::Element& e) { return is_sensitive_element(e); });
}

bool is_focused_field_editable() {
  return focused_element_passes([](desktop::Element& e) { return is_editable_element(e); });
}

bool is_focused_search_field() {
  return focused_element_passes(
      [](desktop::Element& e) { return is_editable_element(e) && is_search_or_address_field(element_label(e)); });
}

std::optional<std::string> browser_address_url(UiaSession& session, desktop::Element& element) {
  auto walker = session.automation().control_view_walker();
  if (!walker || !*walker) return std::nullopt;
  sys::Clock& clock = dt().clock();
  const sys::Instant start = clock.now();
  std::optional<std::string> address;
  auto current = (*walker)->parent(element);
  for (int steps = 0; current && *current; ++steps) {
    if (steps >= kMaxAncestors || clock.now() - start > kAddressWalkBudget) break;
    desktop::Element& ancestor = **current;
    auto type = ancestor.control_type();
    if (type && *type == ct::Window) break;
    if (type && *type == ct::Document) {
      auto legacy = ancestor.legacy_pattern();
      if (legacy && *legacy) {
        if (auto value = (*legacy)->value()) {
          // The outer document comes later on the way up and wins.
          std::string candidate = text::to_utf8(*value);
          if (candidate.size() <= kMaxAddressBytes && is_web_address(candidate)) address = std::move(candidate);
        }
      }
    }
    current = (*walker)->parent(ancestor);
  }
  return address;
}

bool is_browser_site_field() {
  if (!inline_::is_browser_name(foreground_process_name())) return false;
  auto session = open_uia_session();
  if (!session) return false;
  auto element = focused_foreign_element(*session);
  if (!element) return false;
  auto address = browser_address_url(*session, *element);
  return address && inline_::is_excluded_site(*address);
}

}  // namespace win
