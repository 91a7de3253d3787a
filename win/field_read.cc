// Field readers.
#include "win/field_read.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cmath>
#include <deque>

#include "platform/sys/guarded.h"
#include "platform/text/unicode.h"
#include "win/field_classify.h"

namespace win {
namespace {

constexpr int kReadUnits = static_cast<int>(kMaxFieldUnits);
// One unit more than the limit tells a text at the limit from a longer one.
constexpr int kProbeUnits = kReadUnits + 1;
constexpr std::size_t kMaxSelectionRanges = 4;
constexpr std::size_t kMinHintScalars = 3;
constexpr std::size_t kMaxHintScalars = 2000;
constexpr std::size_t kMinDraftScalars = 12;
constexpr std::size_t kMaxDraftScalars = 2000;
constexpr std::size_t kComposerSearchLimit = 2000;
constexpr std::chrono::milliseconds kComposerSearchBudget{500};
constexpr std::size_t kMaxStyleChildren = 24;
constexpr std::size_t kMaxFontNameBytes = 200;
constexpr std::size_t kMaxPlaceholderScalars = 200;

desktop::Desktop& dt() { return desktop::current(); }

sys::Guarded<std::optional<RememberedField>>& remembered_field() {
  static sys::Guarded<std::optional<RememberedField>> slot;
  return slot;
}

// A read cut at the limit may end in half a surrogate pair; that half is dropped.
std::string limited_units_to_text(std::u16string units) {
  if (units.size() >= kMaxFieldUnits && !units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF)
    units.pop_back();
  return text::to_utf8(units);
}

bool same_element(UiaSession& session, desktop::Element& a, desktop::Element& b) {
  auto same = session.automation().compare_elements(a, b);
  return same && *same;
}

std::string normal_form(std::string_view text_in) {
  std::string t = text::trim(text_in);
  for (;;) {
    if (!t.empty() && t.back() == '.') t.pop_back();
    else if (t.size() >= 3 && t.compare(t.size() - 3, 3, "\u2026") == 0) t.resize(t.size() - 3);
    else break;
  }
  return text::to_lower(text::trim(t));
}

bool is_invisible_edge(char32_t c) {
  return text::is_whitespace(c) || c == U'\u200B' || c == U'\u200C' || c == U'\u200D' || c == U'\uFEFF';
}

template <typename T>
const T* attribute_as(const desktop::UiaResult<desktop::AttributeValue>& value) {
  return value ? std::get_if<T>(&*value) : nullptr;
}

}  // namespace

std::optional<std::string> element_value_text(desktop::Element& element) {
  if (is_sensitive_element(element)) return std::nullopt;
  auto value = element.value_pattern();
  if (!value) return std::nullopt;
  if (*value) {
    auto text = (*value)->value();
    if (!text) return std::nullopt;
    return text::to_utf8(*text);
  }
  auto pattern = element.text_pattern();
  if (!pattern || !*pattern) return std::nullopt;
  auto range = (*pattern)->document_range();
  if (!range || !*range) return std::nullopt;
  auto text = (*range)->text(kProbeUnits);
  // A longer document would come back cut; a cut text must never pass for the whole field.
  if (!text || text->size() > kMaxFieldUnits) return std::nullopt;
  return text::to_utf8(*text);
}

std::optional<std::string> read_element_selection(desktop::Element& element) {
  if (is_sensitive_element(element)) return std::nullopt;
  auto pattern = element.text_pattern();
  if (!pattern || !*pattern) return std::nullopt;
  auto ranges = (*pattern)->selection();
  if (!ranges) return std::nullopt;
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < std::min(ranges->size(), kMaxSelectionRanges); ++i) {
    if (!(*ranges)[i]) return std::nullopt;
    auto text = (*ranges)[i]->text(kReadUnits);
    if (!text) return std::nullopt;
    std::string part = limited_units_to_text(std::move(*text));
    if (!text::is_blank(part)) kept.push_back(std::move(part));
  }
  if (kept.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(kept, "\n"));
}

std::optional<std::string> read_focused_selection() {
  auto session = open_uia_session();
  if (!session) return std::nullopt;
  auto element = focused_foreign_element(*session);
  if (!element) return std::nullopt;
  return read_element_selection(*element);
}

std::optional<HintSelection> read_selection_for_hint() {
  if (text::is_blank(foreground_process_name())) return std::nullopt;
  auto session = open_uia_session();
  if (!session) return std::nullopt;
  auto element = focused_foreign_element(*session);
  if (!element) return std::nullopt;
  auto selection = read_element_selection(*element);
  if (!selection) return std::nullopt;
  const std::size_t count = text::scalar_count(text::trim(*selection));
  if (count < kMinHintScalars || count > kMaxHintScalars) return std::nullopt;
  return HintSelection{std::move(*selection), is_editable_element(*element)};
}

std::optional<std::string> read_focused_draft_text() {
  if (text::is_blank(foreground_process_name())) return std::nullopt;
  auto session = open_uia_session();
  if (!session) return std::nullopt;
  auto element = focused_foreign_element(*session);
  if (!element || !is_editable_element(*element)) return std::nullopt;
  if (read_element_selection(*element)) return std::nullopt;  // selected text is not a draft
  auto text = element_value_text(*element);
  if (!text) return std::nullopt;
  const std::string label = element_label(*element);
  if (is_search_or_address_field(label)) return std::nullopt;
  const std::size_t count = text::scalar_count(text_without_placeholder(*text, {label}));
  if (count < kMinDraftScalars || count > kMaxDraftScalars) return std::nullopt;
  return text;
}

std::optional<std::string> read_focused_draft() {
  if (text::is_blank(foreground_process_name())) return std::nullopt;
  auto session = open_uia_session();
  if (!session) return std::nullopt;
  auto element = focused_foreign_element(*session);
  if (!element || !is_message_compose_field(*element)) return std::nullopt;
  if (read_element_selection(*element)) return std::nullopt;
  auto text = element_value_text(*element);
  if (!text || !text_without_placeholder(*text, {element_label(*element)}).empty()) return std::nullopt;
  auto ids = read_element_ids(*element);
  if (!ids) return std::nullopt;
  return fmt::format("{}:[{}]", static_cast<std::intptr_t>(dt().foreground_window()), fmt::join(*ids, ", "));
}

bool read_focused_composer() {
  if (is_own_window_foreground()) return false;
  auto session = open_uia_session();
  if (!session) return false;
  if (auto focused = focused_foreign_element(*session); focused && is_message_compose_field(*focused)) return true;

  auto root = session->automation().element_from_window(dt().foreground_window());
  auto walker = session->automation().control_view_walker();
  if (!root || !*root || !walker || !*walker) return false;
  sys::Clock& clock = dt().clock();
  const sys::Instant start = clock.now();
  std::deque<desktop::ElementPtr> queue{*root};
  std::size_t taken = 0;
  while (!queue.empty()) {
    desktop::ElementPtr element = std::move(queue.front());
    queue.pop_front();
    if (++taken > kComposerSearchLimit || clock.now() - start > kComposerSearchBudget) return false;
    if (is_message_compose_field(*element)) return element->set_focus().has_value();
    auto child = (*walker)->first_child(*element);
    while (child && *child && queue.size() <= kComposerSearchLimit) {
      desktop::ElementPtr current = *child;
      queue.push_back(current);
      child = (*walker)->next_sibling(*current);
    }
  }
  return false;
}

std::optional<std::string> empty_field_label() {
  auto session = open_uia_session();
  if (!session) return std::nullopt;
  auto element = focused_foreign_element(*session);
  if (!element || !is_editable_element(*element) || is_message_compose_field(*element)) return std::nullopt;
  auto text = element_value_text(*element);
  if (!text || !text::is_blank(*text)) return std::nullopt;
  std::string label = element_label(*element);
  if (text::is_blank(label) || is_search_or_address_field(label)) return std::nullopt;
  return label;
}

std::optional<ScreenRectF> focused_field_rect() {
  auto session = open_uia_session();
  if (!session) return std::nullopt;
  auto element = focused_foreign_element(*session);
  if (!element || !is_editable_element(*element)) return std::nullopt;
  return element_rect(*element);
}

void remember_focused_field() {
  std::optional<RememberedField> built;
  if (auto session = open_uia_session()) {
    if (auto element = focused_foreign_element(*session); element && is_editable_element(*element))
      built = RememberedField{read_element_ids(*element), element_value_text(*element)};
  }
  remembered_field().set(std::move(built));
}

bool focused_field_unchanged(bool compare_text) {
  const std::optional<RememberedField> remembered = remembered_field().get();
  if (!remembered) return true;
  auto session = open_uia_session();
  if (!session) return false;
  auto element = focused_foreign_element(*session);
  if (!element) return false;
  auto ids = read_element_ids(*element);
  if (!ids || !remembered->runtime_id || *ids != *remembered->runtime_id) return false;
  if (compare_text && remembered->text) {
    auto text = element_value_text(*element);
    return text && *text == *remembered->text;
  }
  return true;
}

namespace {

// The document text and the single selection through the Text pattern; nothing when any read
// fails, the text is over the limit or the selection is not exactly one range inside it.
std::optional<TargetFieldText> read_through_text_pattern(desktop::Element& element) {
  auto pattern = element.text_pattern();
  if (!pattern || !*pattern) return std::nullopt;
  auto document = (*pattern)->document_range();
  if (!document || !*document) return std::nullopt;
  auto text = (*document)->text(kProbeUnits);
  if (!text || text->size() > kMaxFieldUnits) return std::nullopt;
  auto selection = (*pattern)->selection();
  if (!selection || selection->size() != 1 || !selection->front()) return std::nullopt;
  desktop::TextRange& selected = *selection->front();
  auto before = (*document)->clone();
  if (!before || !*before) return std::nullopt;
  if (!(*before)->move_endpoint_by_range(desktop::Endpoint::End, selected, desktop::Endpoint::Start)) return std::nullopt;
  auto before_text = (*before)->text(kProbeUnits);
  auto selected_text = selected.text(kProbeUnits);
  if (!before_text || !selected_text) return std::nullopt;
  const std::size_t start = before_text->size();
  const std::size_t length = selected_text->size();
  if (start + length < start || start + length > text->size()) return std::nullopt;
  return TargetFieldText{text::to_utf8(*text), FieldSelection{start, length}};
}

}  // namespace

std::optional<TargetFieldText> read_target_field_text(FocusedField& target) {
  const desktop::WindowHandle target_window = summon_target_window.load();
  auto focused = focused_foreign_element(target.session);
  const desktop::ProcessId foreground_pid = window_process_id(dt().foreground_window());
  if (foreground_pid == 0 || foreground_pid != target.pid) return std::nullopt;
  if (target_window == 0 || target_window != dt().foreground_window()) return std::nullopt;
  if (!focused || !same_element(target.session, *focused, *target.element)) return std::nullopt;
  if (!is_editable_element(*target.element)) return std::nullopt;

  auto result = read_through_text_pattern(*target.element);
  if (!result) {
    result = TargetFieldText{};
    auto text = element_value_text(*target.element);
    if (text && text::utf16_length(*text) <= kMaxFieldUnits) result->text = std::move(text);
  }

  // The field must still be the one the summon was made for, and still not protected.
  if (window_process_id(dt().foreground_window()) != foreground_pid) return std::nullopt;
  if (summon_target_window.load() != dt().foreground_window()) return std::nullopt;
  auto again = focused_foreign_element(target.session);
  if (!again || !same_element(target.session, *again, *target.element)) return std::nullopt;
  if (is_sensitive_element(*target.element)) return std::nullopt;
  return result;
}

std::optional<std::string> selected_text_of(const TargetFieldText& field) {
  if (!field.text || !field.selection) return std::nullopt;
  const std::u16string units = text::to_utf16(*field.text);
  const std::size_t start = field.selection->start;
  const std::size_t end = start + field.selection->length;
  if (end < start || end > units.size()) return std::nullopt;
  return text::to_utf8_strict(std::u16string_view(units).substr(start, end - start));
}

std::string text_without_placeholder(std::string_view input, const std::vector<std::string>& placeholders) {
  std::u32string scalars = text::to_utf32(input);
  std::size_t begin = 0;
  std::size_t end = scalars.size();
  while (begin < end && is_invisible_edge(scalars[begin])) ++begin;
  while (end > begin && is_invisible_edge(scalars[end - 1])) --end;
  std::string t = text::from_utf32(std::u32string_view(scalars).substr(begin, end - begin));
  const std::string normal = normal_form(t);
  if (normal.empty()) return "";
  for (const auto& placeholder : placeholders)
    if (!text::is_blank(placeholder) && normal_form(placeholder) == normal) return "";
  return t;
}

CaretTextStyle read_caret_text_style(desktop::Element& element) {
  CaretTextStyle style;
  auto pattern = element.text_pattern();
  if (!pattern || !*pattern) return style;
  auto document = (*pattern)->document_range();
  if (!document || !*document) return style;
  desktop::TextRange& range = **document;

  if (auto size = range.attribute(desktop::TextAttribute::FontSize); const double* points = attribute_as<double>(size))
    if (std::isfinite(*points) && *points >= 6.0 && *points <= 72.0) style.font_size_px = *points * 96.0 / 72.0;
  if (auto name = range.attribute(desktop::TextAttribute::FontName);
      const std::u16string* units = attribute_as<std::u16string>(name)) {
    if (auto decoded = text::to_utf8_strict(*units); decoded && !decoded->empty() && decoded->size() <= kMaxFontNameBytes)
      style.font_name = std::move(*decoded);
  }
  if (auto weight = range.attribute(desktop::TextAttribute::FontWeight);
      const std::int32_t* value = attribute_as<std::int32_t>(weight))
    if (*value >= 100 && *value <= 900) style.font_weight = *value;
  if (auto italic = range.attribute(desktop::TextAttribute::IsItalic); const bool* value = attribute_as<bool>(italic))
    style.italic = *value;

  auto pattern2 = element.text_pattern2();
  if (!pattern2 || !*pattern2) return style;
  auto caret = (*pattern2)->caret_range();
  if (!caret || !caret->active || !caret->range) return style;
  auto rects = caret->range->bounding_rectangles();
  if (!rects || rects->size() < 4) return style;
  const double x = (*rects)[0], y = (*rects)[1], width = (*rects)[2], height = (*rects)[3];
  if (std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height) && width >= 0 &&
      height > 0)
    style.caret_rect = ScreenRectF{x, y, width, height};
  return style;
}

CaretTextStyle read_field_style(UiaSession&, desktop::Element& element) {
  CaretTextStyle style = read_caret_text_style(element);
  auto children = element.find_all(desktop::TreeScope::Children,
                                   desktop::Condition::control_type_is(desktop::control_type::Text));
  auto field = element.bounding_rectangle();
  if (!children || !field) return style;
  for (std::size_t i = 0; i < std::min(children->size(), kMaxStyleChildren); ++i) {
    desktop::Element& child = *(*children)[i];
    auto offscreen = child.is_offscreen();
    if (!offscreen || *offscreen) continue;
    auto rect = child.bounding_rectangle();
    if (!rect || rect->left < field->left || rect->top < field->top || rect->right > field->right ||
        rect->bottom > field->bottom)
      continue;
    auto name = child.name();
    if (!name) continue;
    const std::string label = text::to_utf8(*name);
    if (text::is_blank(label)) continue;
    const CaretTextStyle child_style = read_caret_text_style(child);
    if (child_style.font_name) style.font_name = child_style.font_name;
    if (child_style.font_size_px) style.font_size_px = child_style.font_size_px;
    if (child_style.font_weight) style.font_weight = child_style.font_weight;
    if (child_style.italic) style.italic = child_style.italic;
    style.placeholder_text = text::take_scalars(label, kMaxPlaceholderScalars);
    break;
  }
  return style;
}

}  // namespace win
