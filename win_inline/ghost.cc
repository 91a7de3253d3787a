/*
 * Draws a suggestion over a blank input field so that it looks like the field's own placeholder. A
 * render builds a key from the field, scale and caret style and probes one pixel; if both match
 * the cache and the overlay is visible, the stored look is reused. Otherwise the overlay is
 * hidden, the field is captured, and its background, glyphs and font are turned into a position
 * and a style for the page. The cache is filled only after window, input and field are found
 * unchanged. Positions are physical pixels, style lengths are divided by the scale, and colours
 * keep red in the lowest byte.
 */
#include "win_inline/ghost.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "inline/classify.h"
#include "inline/commands.h"
#include "inline/runtime.h"
#include "inline/shared.h"
#include "platform/text/unicode.h"
#include "platform/sys/clock.h"
#include "win/screen_capture.h"

namespace win_inline {
namespace {

// An index or size from a non-negative pixel coordinate.
std::size_t at(std::int32_t v) { return static_cast<std::size_t>(v); }

// The 720 by 120 limit in ghost_capture_size allows 86,400 pixels at scale 1, so this one takes
// effect only above a scale of about 4.8.
constexpr std::int64_t kMaxGhostCapturePixels = 2'000'000;
// Smallest difference from the background, in the channel that differs most, at which a pixel
// counts as ink; fainter shading is ignored.
constexpr int kInkThreshold = 18;

desktop::Desktop& dt() { return desktop::current(); }

// Index 0 is red, 1 green and 2 blue: for 0xA49B94 they are 0x94, 0x9B and 0xA4.
int channel(std::uint32_t colour, int index) { return static_cast<int>((colour >> (8 * index)) & 0xFF); }

// Converting a double that does not fit is undefined in C++, so the ends are clamped and NaN
// becomes 0. Fractions are cut towards zero: -1.5 gives -1.
std::int32_t to_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

// As to_i32, but anything negative becomes 0 as well.
std::uint32_t to_u32(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// A run of neighbouring columns that contain ink, usually a letter or several touching ones. x1 is
// one past the last column, while top and bottom are both rows with ink.
struct GlyphBox {
  std::int32_t x0 = 0;
  std::int32_t x1 = 0;
  std::int32_t top = 0;
  std::int32_t bottom = 0;
};

// The line of text found in a capture, in physical pixels, with the colour packed as in the
// pixels.
struct Glyphs {
  double left = 0;  // relative to the capture
  double top = 0;
  double height = 0;
  double width = 0;
  std::uint32_t colour = 0;
};

// Looks for a placeholder line: marks the ink in each column, joins neighbouring columns into
// boxes, picks the first box near start_x and extends it to the right. Returns nothing if the
// result is not shaped like a line of text, and the caller then falls back on the caret or on
// fixed insets.
std::optional<Glyphs> find_glyphs(const std::vector<std::uint32_t>& pixels, CaptureSize size, std::uint32_t bg,
                                  double s, double start_x) {
  const auto cw = size.width;
  const auto ch = size.height;
  // The margin keeps the field's border out, since a horizontal border line would put ink in every
  // column and merge all letters into one box. At scale 1.5 it is 3 pixels.
  const auto m = static_cast<std::int32_t>(std::ceil(2 * s));
  // Rows with ink for each column, in ascending order, so front() is the topmost and back() the
  // lowest.
  std::vector<std::vector<std::int32_t>> ink(at(cw));
  for (std::int32_t c = m; c < cw - m; ++c) {
    for (std::int32_t r = m; r < ch - m; ++r) {
      const std::uint32_t p = pixels[at(r) * at(cw) + at(c)];
      int diff = 0;
      for (int i = 0; i < 3; ++i) diff = std::max(diff, std::abs(channel(p, i) - channel(bg, i)));
      if (diff >= kInkThreshold) ink[at(c)].push_back(r);
    }
  }
  std::vector<GlyphBox> boxes;
  for (std::int32_t c = 0; c < cw;) {
    if (ink[at(c)].empty()) {
      ++c;
      continue;
    }
    GlyphBox box{c, c, ink[at(c)].front(), ink[at(c)].back()};
    // Starts again at the box's first column and leaves c on the first column without ink, which
    // becomes the exclusive end.
    for (; c < cw && !ink[at(c)].empty(); ++c) {
      box.top = std::min(box.top, ink[at(c)].front());
      box.bottom = std::max(box.bottom, ink[at(c)].back());
    }
    box.x1 = c;
    // At scale 1 a box needs at least 3 columns and 4 rows. That drops a thin caret, dots and
    // specks.
    if (box.x1 - box.x0 > std::floor(2 * s) && box.bottom - box.top >= std::floor(3 * s)) boxes.push_back(box);
  }
  // At scale 1 with start_x at 10, the box must begin between 7 and 38. Without a known caret
  // start_x is 0, so the text has to begin near the field's left edge.
  auto start = std::find_if(boxes.begin(), boxes.end(), [&](const GlyphBox& b) {
    return b.x0 >= start_x - 3 * s && b.x0 <= start_x + 28 * s;
  });
  if (start == boxes.end()) return std::nullopt;
  auto end = start + 1;
  // A gap of more than 18 scaled pixels ends the line, so a distant icon is not counted as text.
  // Tops are compared with the first box and not with the previous one, so a slow drift cannot add
  // up.
  while (end != boxes.end() && end->x0 - (end - 1)->x1 <= std::floor(18 * s) &&
         std::abs(end->top - start->top) <= std::floor(6 * s)) {
    ++end;
  }
  // One or two boxes are too little evidence for text; they could be an icon.
  if (end - start < 3) return std::nullopt;
  std::int32_t top = start->top;
  std::int32_t bottom = start->bottom;
  for (auto b = start; b != end; ++b) {
    top = std::min(top, b->top);
    bottom = std::max(bottom, b->bottom);
  }
  // bottom is a row with ink, hence the + 1; x1 is already past the end, so the width needs none.
  const double height = bottom - top + 1;
  const double width = (end - 1)->x1 - start->x0;
  // At scale 1 the line must be 6 to 60 pixels high and at least 20 wide.
  if (height < std::floor(6 * s) || height > std::floor(60 * s) || width < std::floor(20 * s)) return std::nullopt;

  // The glyphs' colour: per channel, the value far from the background (the 90th or the 10th
  // percentile, whichever side of the background the ink lies), so antialiased edges do not pull
  // it towards the background.
  std::uint32_t colour = 0;
  for (int i = 0; i < 3; ++i) {
    std::vector<int> values;
    long long sum = 0;
    for (auto b = start; b != end; ++b) {
      for (std::int32_t c = b->x0; c < b->x1; ++c) {
        for (std::int32_t r : ink[at(c)]) {
          const int v = channel(pixels[at(r) * at(cw) + at(c)], i);
          values.push_back(v);
          // The sign of the sum tells whether the ink is lighter or darker than the background in
          // this channel.
          sum += v - channel(bg, i);
        }
      }
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // With 101 values this picks index 90 for light ink and index 10 for dark ink. n is at least
    // 1, because each box was built from columns with ink.
    const std::size_t index = sum > 0 ? 9 * (n - 1) / 10 : (n - 1) / 10;
    colour |= static_cast<std::uint32_t>(values[index]) << (8 * i);
  }
  return Glyphs{static_cast<double>(start->x0), static_cast<double>(top), height, width, colour};
}

// Folds ASCII letters only, which is enough for the fixed names it is compared with.
bool same_name(std::string_view a, std::string_view b) { return text::ascii_lower(a) == text::ascii_lower(b); }

// The order of the checks matters: the Discord rule does not look at a reported font name, so it
// wins over the general case whenever there is no placeholder text.
std::string font_family(const GhostField& field) {
  const auto& font = field.style.font_name;
  if ((font && same_name(*font, "Open Sans")) || (same_name(field.process, "Telegram") && !font)) {
    return R"("Vantorelie Open Sans", "Segoe UI", sans-serif)";
  }
  if (same_name(field.process, "Discord") && !field.style.placeholder_text) {
    return R"("gg sans", "Noto Sans", "Segoe UI", sans-serif)";
  }
  // Dumping the name as JSON adds the quotes and escapes any inside it, so an odd font name cannot
  // break out of the family list.
  return shell::Json(font.value_or("Segoe UI")).dump() + R"(, "Segoe UI", sans-serif)";
}

std::string optional_text(const std::optional<double>& v) { return v ? fmt::format("{}", *v) : "-"; }

// Names what the look depends on; the suggestion's text is left out on purpose, so a new
// suggestion for the same field needs no new capture. Label and font name are dumped as JSON,
// which keeps a colon inside them within quotes, and a missing value becomes a dash.
std::string cache_key(const InlineTarget& target, double s, const win::CaretTextStyle& style) {
  std::string caret = "-";
  if (const auto& c = style.caret_rect) caret = fmt::format("{},{},{},{}", c->x, c->y, c->width, c->height);
  return fmt::format("{}:{}:{},{},{},{}:{}:{}:{}:{}", target.field_key, shell::Json(target.label).dump(), target.x,
                     target.y, target.width, target.height, s, optional_text(style.font_size_px),
                     style.font_name ? shell::Json(*style.font_name).dump() : "-", caret);
}

// available is false if the pixel could not be read, which keeps a failed read apart from black.
struct Probe {
  bool available = false;
  std::uint32_t colour = 0;
};

// One pixel near the field's bottom-right corner: a theme switch or a moved window changes it.
Probe read_probe(const InlineTarget& target) {
  auto copy = win::capture_screen_region(
      {to_i32(target.x + target.width - 1), to_i32(target.y + target.height - 2), 1, 1});
  if (!copy || copy->pixels.size() < 4) return {};
  const std::uint8_t* p = copy->pixels.data();
  // The capture stores blue first; this reorders it so that red is in the lowest byte, as
  // channel() expects.
  return {true, std::uint32_t{p[2]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[0]} << 16)};
}

// The previous DPI awareness of the thread comes back on every way out.
class DpiScope {
 public:
  // Per-monitor awareness makes window and capture coordinates physical pixels. If the switch
  // fails, previous_ stays empty: nothing is put back and render_ghost gives up.
  DpiScope() : previous_(dt().set_thread_dpi_awareness(desktop::DpiAwareness::PerMonitorV2)) {}
  ~DpiScope() {
    if (previous_) dt().set_thread_dpi_awareness(*previous_);
  }
  bool ok() const { return previous_.has_value(); }

 private:
  std::optional<desktop::DpiAwareness> previous_;
};

}  // namespace

// 0xA49B94 becomes "#949ba4": red is printed first although it is the lowest byte.
std::string colour_hex(std::uint32_t colour) {
  return fmt::format("#{:02x}{:02x}{:02x}", channel(colour, 0), channel(colour, 1), channel(colour, 2));
}

// The guess used when no glyphs were measured. A channel sum below 384 means an average below 128,
// so the background counts as dark; white sums to 765 and gets the other grey.
std::string placeholder_text_colour(std::uint32_t background) {
  return channel(background, 0) + channel(background, 1) + channel(background, 2) < 384 ? "#949ba4" : "#92969b";
}

// Limits the capture to the field's top-left part, 720 by 120 at scale 1: a field of 1000 by 40
// gives 720 by 40 there. Fields too small to hold readable text are refused.
std::optional<CaptureSize> ghost_capture_size(const GhostField& field) {
  const double s = field.scale;
  const double cw = std::floor(std::min(field.width, 720 * s));
  const double ch = std::floor(std::min(field.height, 120 * s));
  // The comparisons are negated so that a NaN size is refused too.
  if (!(cw >= 20) || !(ch >= 12) || cw * ch > static_cast<double>(kMaxGhostCapturePixels)) return std::nullopt;
  return CaptureSize{static_cast<std::int32_t>(cw), static_cast<std::int32_t>(ch)};
}

// Works on its arguments alone and touches neither screen nor window. It measures what it can and
// otherwise falls back from glyphs to the caret and then to fixed insets; only an unusable capture
// or an uneven background gives no look.
std::optional<GhostLook> analyse_ghost(const GhostField& field, const std::vector<std::uint32_t>& pixels,
                                       CaptureSize size) {
  const double s = field.scale;
  const double x = field.x;
  const double y = field.y;
  const double w = field.width;
  const double h = field.height;
  // The indexing in find_glyphs relies on this exact match.
  if (pixels.empty() || pixels.size() != at(size.width) * at(size.height)) return std::nullopt;

  std::unordered_map<std::uint32_t, std::size_t> counts;
  // The top byte is masked off so that it cannot split one colour into several counts.
  for (auto p : pixels) ++counts[p & 0xFFFFFF];
  auto most = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; });
  const std::uint32_t bg = most->first;
  // The commonest colour must cover at least 65 percent, 650 of 1000 pixels; a picture or gradient
  // has no single colour the ghost could hide the placeholder with.
  if (most->second * 100 < 65 * pixels.size()) return std::nullopt;

  const auto& style = field.style;
  bool caret_known = false;
  double cx = 0;
  double cy = 0;
  double caret_height = 0;
  // A caret outside the field, or within 30 pixels of its right edge, is not believed to mark
  // where the text starts.
  if (const auto& c = style.caret_rect; c && c->x >= x && c->x < x + w - 30 && c->y >= y && c->y < y + h) {
    caret_known = true;
    cx = c->x;
    cy = c->y;
    caret_height = c->height;
  }
  // The capture begins at the field's corner, so screen coordinates become relative by subtracting
  // x.
  const double start_x = caret_known ? cx - x : 0;
  const auto glyphs = find_glyphs(pixels, size, bg, s, start_x);

  double font_size = 16;
  if (style.font_size_px) {
    font_size = *style.font_size_px;
  } else if (glyphs) {
    // Takes the ink as three quarters of the font size: 12 pixels at scale 1 give 16.
    font_size = glyphs->height / s / 0.75;
  } else if (caret_known) {
    // Takes the caret as 1.25 times the font size: 20 pixels at scale 1 give 16.
    font_size = caret_height / s / 1.25;
  }
  font_size = std::clamp(font_size, 8.0, 96.0);

  double box_height = std::min(h, 1.8 * font_size * s);
  const double anchor_x = glyphs ? x + glyphs->left : caret_known ? cx : x + 6 * s;
  // With neither glyphs nor caret, a tall field is assumed to start its text at the top: with a
  // box of 28.8 and a height of 200 the centre is 21.6 down, while a field 30 high uses its middle
  // at 15.
  const double centre_y = glyphs        ? y + glyphs->top + glyphs->height / 2
                          : caret_known ? cy + caret_height / 2
                                        : y + std::min(h, 1.5 * box_height) / 2;
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires.
  const double top = std::floor(std::clamp(centre_y - box_height / 2, y, y + std::max(h - box_height, 0.0)));
  // Starts slightly left of the text so that the edges of the first letter are covered;
  // paddingLeft below moves the ghost's own text back to the anchor.
  const double left = std::floor(std::max(x, anchor_x - 2 * s));
  // Grows the box until it reaches 2 scaled pixels below the measured glyphs, or the application's
  // placeholder would show under the ghost.
  if (glyphs) box_height = std::max(box_height, y + glyphs->top + glyphs->height - top + 2 * s);

  GhostLook look;
  look.background = bg;
  look.left = left;
  look.top = top;
  look.width = std::max(x + w - left - 2 * s, 1.0);
  // Cut at the field's bottom edge, so the growth above cannot spill over what lies below.
  look.height = std::min(box_height, y + h - top);
  const std::string background = colour_hex(bg);
  const std::string colour = glyphs ? colour_hex(glyphs->colour) : placeholder_text_colour(bg);
  // Sends null for ink measures when no glyphs were found, so the page can tell that from a
  // measured 0. Arguments are evaluated before the lambda runs, which is why the calls below test
  // glyphs themselves.
  auto or_null = [&](double v) { return glyphs ? shell::Json(v) : shell::Json(nullptr); };
  look.style = shell::Json{
      {"fontSize", font_size},
      {"fontFamily", font_family(field)},
      {"fontWeight", style.font_weight.value_or(400)},
      {"fontStyle", style.italic.value_or(false) ? "italic" : "normal"},
      {"nativeAppearance", true},
      {"paddingLeft", (anchor_x - left) / s},
      {"inkTop", or_null(glyphs ? (y + glyphs->top - top) / s : 0)},
      {"inkHeight", or_null(glyphs ? glyphs->height / s : 0)},
      {"inkWidth", or_null(glyphs ? glyphs->width / s : 0)},
      {"placeholderText", style.placeholder_text.value_or(field.label)},
      {"background", background},
      {"color", colour},
  };
  return look;
}

namespace {

// Puts the shell's window behind the GhostOverlay interface that render_ghost draws through,
// reducing each result to success or failure.
class ShellOverlay final : public GhostOverlay {
 public:
  ShellOverlay(const shell::App& app, std::shared_ptr<shell::Window> window) : app_(app), window_(std::move(window)) {}
  std::optional<bool> is_visible() override {
    // A failed query gives nullopt, which differs from hidden; the callers choose what to assume.
    auto v = window_->is_visible();
    return v ? std::optional<bool>(*v) : std::nullopt;
  }
  bool hide() override { return window_->hide().has_value(); }
  bool show() override { return window_->show().has_value(); }
  bool set_position(std::int32_t x, std::int32_t y) override {
    return window_->set_position({x, y}).has_value();
  }
  bool set_size(std::uint32_t width, std::uint32_t height) override {
    return window_->set_physical_size({width, height}).has_value();
  }
  // The shell has no window background colour: the page fills itself with the payload's
  // "background", which is what hides the application's placeholder.
  bool set_background(std::uint32_t) override { return true; }
  std::optional<double> scale_at(double x, double y) override {
    auto monitors = app_.backend().monitors();
    if (!monitors) return std::nullopt;
    for (const auto& m : *monitors) {
      // The right and bottom edges are excluded, so a point on the border of two adjoining
      // monitors belongs to just one: with a monitor 1920 wide at 0, x = 1920 is on the next.
      if (x >= m.position.x && x < m.position.x + static_cast<double>(m.size.width) && y >= m.position.y &&
          y < m.position.y + static_cast<double>(m.size.height)) {
        return m.scale_factor;
      }
    }
    return std::nullopt;
  }
  bool emit_render(const shell::Json& payload) override {
    app_.emit("inline-render", payload);
    return true;
  }
  bool key_hint() override { return inline_::read_inline_key_hint(app_); }

 private:
  shell::App app_;
  std::shared_ptr<shell::Window> window_;
};

}  // namespace

// Returns null while the ghost window does not exist, so the caller must test the pointer.
std::unique_ptr<GhostOverlay> shell_ghost_overlay(shell::App& app) {
  auto window = app.window(inline_::kGhostWindow);
  if (!window) return nullptr;
  return std::make_unique<ShellOverlay>(app, std::move(window));
}

// False means that the ghost was not drawn and shown; it may already be hidden by then.
bool render_ghost(GhostOverlay& overlay, win::UiaSession& session, const InlineTarget& target, const std::string& text,
                  bool actionable, GhostCache& cache) {
  // Comes first because the scale lookup, probe and capture below all need physical coordinates.
  DpiScope dpi;
  if (!dpi.ok() || !target.element) return false;
  const double s = overlay.scale_at(target.x, target.y).value_or(1.0);
  const win::CaretTextStyle caret_style = win::read_caret_text_style(*target.element);
  const std::string key = cache_key(target, s, caret_style);
  const Probe probe = read_probe(target);

  // Two failed probes count as equal, so a pixel that cannot be read does not force a new capture
  // at every call.
  const bool same_probe = probe.available == cache.probe_available && (!probe.available || probe.colour == cache.probe);
  bool reuse = false;
  if (key == cache.key && same_probe) {
    // A hidden overlay is measured again even if the key matches.
    if (overlay.is_visible().value_or(false)) {
      if (!cache.valid) return false;
      reuse = true;
    }
  }

  if (!reuse) {
    // Our own ghost must not be in the copy we measure: hide it, wait until the hide has been
    // applied (the visibility query is answered after the posted hide), then for the compositor.
    if (auto visible = overlay.is_visible(); visible && *visible) {
      if (!overlay.hide()) return false;
      // Waits at most 50 times 2 ms, about 100 ms, and then goes on regardless.
      for (int i = 0; i < 50 && overlay.is_visible().value_or(false); ++i) sys::real_clock().sleep_for(std::chrono::milliseconds(2));
      (void)dt().dwm_flush();
    }
    // Taken before the style and pixels are read and compared afterwards, so input during the
    // measuring discards the result.
    const std::uint64_t generation = inline_::input_generation.load();
    GhostField field{.x = target.x, .y = target.y, .width = target.width, .height = target.height, .scale = s,
                     .process = target.app, .label = target.label,
                     .style = win::read_field_style(session, *target.element)};
    auto size = ghost_capture_size(field);
    if (!size) return false;
    auto copy = win::capture_screen_region({to_i32(target.x), to_i32(target.y), size->width, size->height});
    if (!copy) return false;
    std::vector<std::uint32_t> pixels(at(size->width) * at(size->height));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      const std::uint8_t* p = &copy->pixels[i * 4];  // blue, green, red, unused
      pixels[i] = std::uint32_t{p[2]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[0]} << 16);
    }
    auto look = analyse_ghost(field, pixels, *size);
    if (!look) return false;
    // The measuring takes time, and the user may have switched to another window meanwhile.
    if (static_cast<std::uintptr_t>(dt().foreground_window()) != static_cast<std::uintptr_t>(target.window)) return false;
    if (inline_::input_generation.load() != generation) return false;
    // The overlay covers the field's content, so a field that is no longer blank, or cannot be
    // read, gets no ghost.
    auto value = win::element_value_text(*target.element);
    if (!value || !inline_::is_blank_text(*value)) return false;
    if (!overlay.set_background(look->background)) return false;
    // Written only after every check has passed, so a failed attempt leaves the previous entry
    // whole.
    cache.valid = true;
    cache.key = key;
    cache.probe_available = probe.available;
    cache.probe = probe.colour;
    cache.left = look->left;
    cache.top = look->top;
    cache.width = look->width;
    cache.height = look->height;
    cache.background = look->style["background"].get<std::string>();
    cache.colour = look->style["color"].get<std::string>();
    // Moved last, because the two colours above are read out of it.
    cache.style = std::move(look->style);
  }

  // A copy, so that the text and flags of one suggestion do not end up in the cached style.
  shell::Json payload = cache.style;
  payload["text"] = text;
  payload["actionable"] = actionable;
  // Asked for at each render and not cached, so a change shows even when the look is reused.
  payload["keyHint"] = overlay.key_hint();
  (void)overlay.set_position(to_i32(cache.left), to_i32(cache.top));
  (void)overlay.set_size(to_u32(cache.width), to_u32(std::max(cache.height, 12.0)));
  // The content is sent before the window is shown, so that the ghost does not appear with the
  // previous suggestion.
  if (!overlay.emit_render(payload)) return false;
  return overlay.show();
}

bool render_ghost(shell::App& app, win::UiaSession& session, const InlineTarget& target, const std::string& text,
                  bool actionable, GhostCache& cache) {
  auto overlay = shell_ghost_overlay(app);
  return overlay && render_ghost(*overlay, session, target, text, actionable, cache);
}

void hide_ghost(shell::App& app) {
  // Withdrawn before the window is looked up, so the suggestion stops counting as ready even if
  // there is no window to hide.
  inline_::suggestion_ready.exchange(false);
  // The loop hides at nearly every tick; an overlay already hidden is left alone.
  if (auto window = app.window(inline_::kGhostWindow)) {
    // If visibility cannot be determined the window is hidden anyway, since a needless hide costs
    // less than a ghost left on screen.
    if (auto visible = window->is_visible(); !visible || *visible) (void)window->hide();
  }
}

}  // namespace win_inline
