// Text fields of the simulated desktop.
#include <algorithm>

#include "platform/sim/model.h"
#include "platform/text/unicode.h"

namespace sim {

Field::Field(std::string_view utf8) { set_text(utf8); }

std::string Field::utf8() const { return text::to_utf8(text); }

void Field::set_text(std::string_view utf8) {
  text = text::to_utf16(utf8);
  place_caret(text.size());
}

// Positions past the end are cut to the text: on five units, select(3, 10) stores {3, 5}. With
// add, the earlier selections stay in front.
void Field::select(std::size_t start, std::size_t length, bool add) {
  start = std::min(start, text.size());
  const std::size_t end = std::min(start + length, text.size());
  if (!add) selections.clear();
  selections.push_back({start, end});
}

// Replaces the first selection only, or appends when there is none. The range is fitted again
// because the text may have become shorter since it was selected.
void Field::type(std::u16string_view utf16) {
  Range range = selections.empty() ? Range{text.size(), text.size()} : selections.front();
  range.start = std::min(range.start, text.size());
  range.end = std::clamp(range.end, range.start, text.size());
  text.replace(range.start, range.end - range.start, utf16);
  place_caret(range.start + utf16.size());
}

void Field::type_utf8(std::string_view utf8) { type(text::to_utf16(utf8)); }

}  // namespace sim
