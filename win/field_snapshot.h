// The identity and geometry of the focused input field at one moment, in physical pixels, with
// a verdict on whether it is empty and shows an agent host's placeholder; the integer rectangle
// with its two geometric tests; and the check that a paste replaced the selection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/types.h"
#include "win/field_read.h"
#include "win/uia_session.h"

namespace win {

// Physical screen pixels. Usable by the tests only with a positive size and no i32 overflow of
// its right or bottom edge.
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};
// From a desktop rectangle; nothing when its width or height overflows i32.
std::optional<ScreenRect> screen_rect(const desktop::Rect& rect);

struct FieldSnapshot {
  std::vector<std::int32_t> runtime_id;  // 1 to 128 entries
  std::string field_key;                 // the caller's key, never empty
  desktop::WindowHandle window = 0;
  ScreenRect field_rect;
  ScreenRect window_rect;
  std::uint64_t generation = 0;
  desktop::ProcessId pid = 0;
  std::string placeholder;      // the last agent placeholder seen in the field's subtree, or ""
  std::optional<bool> content;  // true: has content; false: empty showing a placeholder; nothing: unknown
  friend bool operator==(const FieldSnapshot&, const FieldSnapshot&) = default;
};

// Takes the snapshot within 80 ms; nothing on any failed read or check. Switches the calling
// thread to per-monitor-v2 DPI awareness for its duration.
std::optional<FieldSnapshot> capture_field_snapshot(UiaSession& session, const std::string& field_key,
                                                    std::uint64_t generation);
// The later snapshot is the same field at the same place, still empty, showing a placeholder.
bool same_field_still_empty(const FieldSnapshot& earlier, FieldSnapshot later);
// A field the native composer may watch: identity complete, at least 100 × 16 pixels, inside
// its window.
bool validate_composer_candidate(const FieldSnapshot& snapshot);

bool rect_intersects(const ScreenRect& a, const ScreenRect& b);
bool rect_contains(const ScreenRect& outer, const ScreenRect& inner);

// The field now holds `before`'s text with its selection replaced by `pasted`.
bool is_selection_replaced_with(const TargetFieldText& before, const std::optional<TargetFieldText>& after,
                                const std::string& pasted);

}  // namespace win
