// Field snapshots, rectangles and the paste replacement check.
#include "win/field_snapshot.h"

#include <chrono>
#include <limits>

#include "platform/text/unicode.h"
#include "win/agent_host.h"
#include "win/field_classify.h"

namespace win {
namespace {

namespace ct = desktop::control_type;

constexpr std::chrono::milliseconds kCaptureBudget{80};
constexpr std::size_t kMaxSubtree = 48;
constexpr std::int32_t kMinFieldWidth = 100;
constexpr std::int32_t kMinFieldHeight = 16;

desktop::Desktop& dt() { return desktop::current(); }

bool usable(const ScreenRect& r) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  return r.width > 0 && r.height > 0 && std::int64_t{r.x} + r.width <= kMax && std::int64_t{r.y} + r.height <= kMax;
}

// Puts the thread's DPI awareness back on every way out.
class DpiScope {
 public:
  explicit DpiScope(desktop::DpiAwareness previous) : previous_(previous) {}
  ~DpiScope() { dt().set_thread_dpi_awareness(previous_); }
  DpiScope(const DpiScope&) = delete;
  DpiScope& operator=(const DpiScope&) = delete;

 private:
  desktop::DpiAwareness previous_;
};

bool reads_true(const desktop::UiaResult<bool>& r) { return r && *r; }
bool reads_false(const desktop::UiaResult<bool>& r) { return r && !*r; }

// The field's text, only from a writable field.
std::optional<std::string> writable_text(desktop::Element& element) {
  auto value = element.value_pattern();
  if (!value) return std::nullopt;
  if (*value) {
    if (!reads_false((*value)->is_read_only())) return std::nullopt;
    auto text = (*value)->value();
    if (!text) return std::nullopt;
    return text::to_utf8(*text);
  }
  auto pattern = element.text_pattern();
  if (!pattern || !*pattern) return std::nullopt;
  auto range = (*pattern)->document_range();
  if (!range || !*range) return std::nullopt;
  auto read_only = (*range)->attribute(desktop::TextAttribute::IsReadOnly);
  if (!read_only || !std::holds_alternative<bool>(*read_only) || std::get<bool>(*read_only)) return std::nullopt;
  // Only whether the field is blank matters here, so the first 16,000 units suffice.
  auto text = (*range)->text(static_cast<int>(kMaxFieldUnits));
  if (!text) return std::nullopt;
  return text::to_utf8(*text);
}

}  // namespace

std::optional<ScreenRect> screen_rect(const desktop::Rect& rect) {
  const std::int64_t width = std::int64_t{rect.right} - rect.left;
  const std::int64_t height = std::int64_t{rect.bottom} - rect.top;
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  if (width < kMin || width > kMax || height < kMin || height > kMax) return std::nullopt;
  return ScreenRect{rect.left, rect.top, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

bool validate_composer_candidate(const FieldSnapshot& s) {
  return s.window != 0 && s.pid != 0 && !s.runtime_id.empty() && s.runtime_id.size() <= 128 && !s.field_key.empty() &&
         s.field_rect.width >= kMinFieldWidth && s.field_rect.height >= kMinFieldHeight && s.window_rect.width > 0 &&
         s.window_rect.height > 0 && rect_contains(s.window_rect, s.field_rect);
}

std::optional<FieldSnapshot> capture_field_snapshot(UiaSession& session, const std::string& field_key,
                                                    std::uint64_t generation) {
  desktop::Desktop& desktop = dt();
  auto previous = desktop.set_thread_dpi_awareness(desktop::DpiAwareness::PerMonitorV2);
  if (!previous) return std::nullopt;
  DpiScope restore(*previous);
  sys::Clock& clock = desktop.clock();
  const sys::Instant start = clock.now();
  auto over_budget = [&] { return clock.now() - start > kCaptureBudget; };

  const desktop::WindowHandle window = desktop.foreground_window();
  const desktop::ProcessId pid = window_process_id(window);
  if (pid == 0 || pid == desktop.current_process_id()) return std::nullopt;

  auto focused = session.automation().focused_element();
  if (!focused || !*focused) return std::nullopt;
  desktop::Element& field = **focused;
  auto type = field.control_type();
  if (!type || (*type != ct::Document && *type != ct::Edit)) return std::nullopt;
  if (!reads_true(field.is_keyboard_focusable())) return std::nullopt;
  auto field_pid = field.process_id();
  if (!field_pid || *field_pid != pid) return std::nullopt;
  // Protected fields are never read, also when only their label says so.
  if (is_sensitive_element(field)) return std::nullopt;
  if (!reads_true(field.is_enabled()) || !reads_true(field.has_keyboard_focus())) return std::nullopt;

  auto text = writable_text(field);
  if (!text) return std::nullopt;
  auto ids = read_element_ids(field);
  if (!ids) return std::nullopt;

  FieldSnapshot snapshot;
  snapshot.runtime_id = std::move(*ids);
  snapshot.field_key = field_key;
  snapshot.window = window;
  snapshot.generation = generation;
  snapshot.pid = pid;
  auto bounds = field.bounding_rectangle();
  if (!bounds) return std::nullopt;
  auto field_rect = screen_rect(*bounds);
  auto window_bounds = desktop.window_rect(window);
  if (!field_rect || !window_bounds) return std::nullopt;
  auto window_rect = screen_rect(*window_bounds);
  if (!window_rect) return std::nullopt;
  snapshot.field_rect = *field_rect;
  snapshot.window_rect = *window_rect;
  if (!validate_composer_candidate(snapshot)) return std::nullopt;

  // A large subtree is not a composer's: it is not walked, and emptiness stays unknown.
  auto subtree = field.find_all(desktop::TreeScope::Subtree, desktop::Condition::always());
  if (!subtree) return std::nullopt;
  if (!subtree->empty() && subtree->size() <= kMaxSubtree) {
    std::vector<std::string> class_names;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < subtree->size(); ++i) {
      if (over_budget()) return std::nullopt;
      desktop::Element& element = *(*subtree)[i];
      auto class_name = element.class_name();
      if (!class_name) return std::nullopt;
      auto name = element.name();
      if (!name) return std::nullopt;
      auto help = element.help_text();
      if (!help) return std::nullopt;
      class_names.push_back(text::to_utf8(*class_name));
      std::string name_text = text::to_utf8(*name);
      std::string help_text = text::to_utf8(*help);
      if (is_agent_placeholder(name_text)) snapshot.placeholder = name_text;
      if (is_agent_placeholder(help_text)) snapshot.placeholder = help_text;
      if (i > 0 && !text::is_blank(name_text)) names.push_back(std::move(name_text));
    }
    snapshot.content =
        is_host_prediction_element(text, is_agent_placeholder(snapshot.placeholder), names, class_names);
  }

  // Nothing may have moved while we looked.
  if (desktop.foreground_window() != window) return std::nullopt;
  auto now_focused = session.automation().focused_element();
  if (!now_focused || !*now_focused) return std::nullopt;
  auto now_ids = read_element_ids(**now_focused);
  if (!now_ids || *now_ids != snapshot.runtime_id) return std::nullopt;
  auto window_again = desktop.window_rect(window);
  if (!window_again || screen_rect(*window_again) != snapshot.window_rect) return std::nullopt;
  if (over_budget()) return std::nullopt;
  return snapshot;
}

bool same_field_still_empty(const FieldSnapshot& earlier, FieldSnapshot later) {
  return earlier.pid == later.pid && earlier.generation == later.generation && earlier.window == later.window &&
         earlier.runtime_id == later.runtime_id && earlier.field_key == later.field_key &&
         earlier.field_rect == later.field_rect && earlier.window_rect == later.window_rect &&
         later.content == false && is_agent_placeholder(later.placeholder);
}

bool rect_intersects(const ScreenRect& a, const ScreenRect& b) {
  if (!usable(a) || !usable(b)) return false;
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool rect_contains(const ScreenRect& outer, const ScreenRect& inner) {
  if (!usable(outer) || !usable(inner)) return false;
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

bool is_selection_replaced_with(const TargetFieldText& before, const std::optional<TargetFieldText>& after,
                                const std::string& pasted) {
  if (!after || !before.text || !after->text) return false;
  if (*before.text == *after->text) return false;
  FieldSelection range;
  if (before.selection) range = *before.selection;
  else if (!before.text->empty()) return false;
  const std::u16string units = text::to_utf16(*before.text);
  const std::size_t end = range.start + range.length;
  if (end < range.start || end > units.size()) return false;
  auto head = text::to_utf8_strict(std::u16string_view(units).substr(0, range.start));
  auto tail = text::to_utf8_strict(std::u16string_view(units).substr(end));
  if (!head || !tail) return false;
  return *after->text == *head + pasted + *tail;
}

}  // namespace win
