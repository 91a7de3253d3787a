// The ghost: a suggestion drawn over another application's empty field as if it were the field's
// own placeholder. The analyser measures the field from a screen copy (background, placeholder
// glyphs and their colour) and the reported text style; render_ghost places the "inline-ghost"
// overlay over the field's text line, hands the look to the page with "inline-render" and shows
// it. The native side paints nothing but the overlay's background.
//
// Only the runtime thread calls render_ghost and hide_ghost; it owns the GhostCache.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/shell.h"
#include "win/field_read.h"
#include "win/uia_session.h"
#include "win_inline/targets.h"

namespace win_inline {

// Colours are 0x00BBGGRR (red in the low byte).
std::string colour_hex(std::uint32_t colour);
// The text colour of a ghost without measured placeholder glyphs.
std::string placeholder_text_colour(std::uint32_t background);

struct GhostCache {
  bool valid = false;
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  std::string key;
  bool probe_available = false;
  std::uint32_t probe = 0;
  std::string background;
  std::string colour;
  shell::Json style = shell::Json::object();
};

// What the analyser measures from.
struct GhostField {
  double x = 0;  // the field's rectangle, physical pixels
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 1.0;
  std::string process;  // executable name without extension
  std::string label;
  win::CaretTextStyle style;
};

// The capture size for a field: at most 720 × 120 scaled pixels from its top-left corner; nothing
// when it is too small or above 2,000,000 pixels.
struct CaptureSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};
std::optional<CaptureSize> ghost_capture_size(const GhostField& field);

struct GhostLook {
  std::uint32_t background = 0;
  double left = 0;  // the overlay, physical pixels
  double top = 0;
  double width = 0;
  double height = 0;
  // The look's part of the payload: every key but "text", "actionable" and "keyHint".
  shell::Json style;
};

// Measures the field from `pixels` (width × height, rows top-down, colours 0x00BBGGRR, taken at
// the field's top-left corner). Nothing when no colour covers 65 % of the copy.
std::optional<GhostLook> analyse_ghost(const GhostField& field, const std::vector<std::uint32_t>& pixels,
                                       CaptureSize size);

// The overlay window and the page in it, as render_ghost uses them.
class GhostOverlay {
 public:
  virtual ~GhostOverlay() = default;
  // Nothing: the query failed.
  virtual std::optional<bool> is_visible() = 0;
  // The requests return whether they were delivered.
  virtual bool hide() = 0;
  virtual bool show() = 0;
  virtual bool set_position(std::int32_t x, std::int32_t y) = 0;
  virtual bool set_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual bool set_background(std::uint32_t colour) = 0;
  // The scale factor of the monitor at a physical point; nothing when none answers.
  virtual std::optional<double> scale_at(double x, double y) = 0;
  virtual bool emit_render(const shell::Json& payload) = 0;
  virtual bool key_hint() = 0;
};

// The program's "inline-ghost" window; null when it does not exist.
std::unique_ptr<GhostOverlay> shell_ghost_overlay(shell::App& app);

// True only when the overlay was asked to show the text and accepted.
bool render_ghost(GhostOverlay& overlay, win::UiaSession& session, const InlineTarget& target, const std::string& text,
                  bool actionable, GhostCache& cache);
bool render_ghost(shell::App& app, win::UiaSession& session, const InlineTarget& target, const std::string& text,
                  bool actionable, GhostCache& cache);
// Voids the shown suggestion and takes the overlay away; the cache stays.
void hide_ghost(shell::App& app);

}  // namespace win_inline
