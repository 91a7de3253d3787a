// Readers of another application's focused field: the selected text, the whole text with the
// selection's position, a short draft, the label of an empty field, its rectangle and the look
// of the text at the caret. Each reader opens its own UiaSession unless given one and gives
// nothing rather than an error. Protected fields are never read.
//
// Limits count UTF-16 units (field text, selection ranges) or Unicode scalar values (labels,
// hinted selections, drafts), as each function says. A field text longer than 16,000 units is
// never returned cut: it is absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/uia.h"
#include "win/uia_session.h"

namespace win {

// Longest field text or selection range read, in UTF-16 units.
inline constexpr std::size_t kMaxFieldUnits = 16000;

struct FieldSelection {
  std::size_t start = 0;   // UTF-16 units from the beginning of the text
  std::size_t length = 0;  // UTF-16 units
  friend bool operator==(const FieldSelection&, const FieldSelection&) = default;
};

// The paste target's text and selection.
struct TargetFieldText {
  std::optional<std::string> text;  // at most 16,000 UTF-16 units; absent when unread or longer
  std::optional<FieldSelection> selection;  // exactly one range inside `text`; a caret is length 0
  friend bool operator==(const TargetFieldText&, const TargetFieldText&) = default;
};

struct HintSelection {
  std::string text;  // as read, not trimmed
  bool editable = false;
};

struct RememberedField {
  std::optional<std::vector<std::int32_t>> runtime_id;
  std::optional<std::string> text;
};

// The look of the text at the caret; every member optional.
struct CaretTextStyle {
  std::optional<double> font_size_px;      // points × 96 / 72, for 6 to 72 points
  std::optional<ScreenRectF> caret_rect;   // width >= 0, height > 0
  std::optional<std::string> font_name;    // 1 to 200 bytes
  std::optional<std::string> placeholder_text;  // at most 200 scalars; read_field_style only
  std::optional<std::int32_t> font_weight;  // 100 to 900
  std::optional<bool> italic;
};

std::optional<std::string> element_value_text(desktop::Element& element);
std::optional<std::string> read_element_selection(desktop::Element& element);
std::optional<std::string> read_focused_selection();
std::optional<HintSelection> read_selection_for_hint();
std::optional<std::string> read_focused_draft_text();
// The identity key ("<window>:[<runtime id>]") of an empty message composer in focus.
std::optional<std::string> read_focused_draft();
// A message composer of the foreground window has the focus (given to it if needed).
bool read_focused_composer();
std::optional<std::string> empty_field_label();
std::optional<ScreenRectF> focused_field_rect();

// The field in focus when a summon or selection-hint answer started. The slot is process-wide
// and guarded by its own lock, held only to copy or replace it.
void remember_focused_field();
bool focused_field_unchanged(bool compare_text);

std::optional<TargetFieldText> read_target_field_text(FocusedField& target);
// The selected part of a target text, decoded strictly.
std::optional<std::string> selected_text_of(const TargetFieldText& field);
// The trimmed text, or "" when it is empty or only shows one of the placeholders.
std::string text_without_placeholder(std::string_view text, const std::vector<std::string>& placeholders);

CaretTextStyle read_caret_text_style(desktop::Element& element);
CaretTextStyle read_field_style(UiaSession& session, desktop::Element& element);

}  // namespace win
