// The ghost's measurement of a field from its pixels, and its overlay on the simulated desktop.
#include "win_inline/ghost.h"

#include <gtest/gtest.h>

#include "inline/shared.h"
#include "inline/test_fixture.h"
#include "platform/sim/builders.h"

namespace win_inline {
namespace {

// White makes a light field and 0x313338 a dark one; the grey differs from both, so glyphs painted
// with it stand out from either background.
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kDark = 0x313338;  // 0x00BBGGRR: R 0x38, G 0x33, B 0x31
constexpr std::uint32_t kGrey = 0x808080;

// A copy of the screen as analyse_ghost takes it: rows run top-down with one value a pixel, so the
// pixel at (x, y) sits at y × width + x.
struct Canvas {
  CaptureSize size;
  std::vector<std::uint32_t> pixels;
  Canvas(std::int32_t w, std::int32_t h, std::uint32_t fill) : size{w, h}, pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill) {}
  // x1 and y1 are exclusive, so box(0, 0, 150, 40) paints 150 columns and 40 rows. Callers keep
  // the rectangle inside the canvas, since nothing here clips it.
  void box(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::uint32_t colour) {
    for (auto y = y0; y < y1; ++y)
      for (auto x = x0; x < x1; ++x) pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width) + static_cast<std::size_t>(x)] = colour;
  }
  // `count` glyphs 6 px wide and 10 px high, 2 px apart, from x = 10, y = 15.
  void glyphs(int count, std::uint32_t colour) {
    // Glyph 0 covers columns 10 to 15 and glyph 3 columns 34 to 39, both on rows 15 to 24. Four
    // glyphs therefore make ink 30 px wide and 10 px high.
    for (int i = 0; i < count; ++i) box(10 + i * 8, 15, 16 + i * 8, 25, colour);
  }
};

// The origin is off zero and differs in x and y, so an expected value tells screen coordinates
// from positions in the copy and one axis from the other.
GhostField field_of(double width = 400, double height = 40) {
  return GhostField{.x = 100, .y = 200, .width = width, .height = height, .scale = 1.0, .process = "Notes",
                    .label = "Сообщение"};
}

TEST(GhostAnalyser, PlaceholderGlyphsGiveTheLookTheirPlaceAndColour) {
  Canvas c(400, 40, kWhite);
  c.glyphs(4, kGrey);
  auto look = analyse_ghost(field_of(), c.pixels, c.size);
  ASSERT_TRUE(look);
  const auto& s = look->style;
  EXPECT_EQ(s["background"], "#ffffff");
  EXPECT_EQ(s["color"], "#808080");
  // inkTop counts from the overlay's top, not the field's. Adding look->top and taking off the
  // field's y of 200 turns it back into a canvas row, the 15 at which glyphs() draws.
  EXPECT_EQ(s["inkTop"].get<double>() + look->top - 200, 15);
  EXPECT_EQ(s["inkHeight"], 10.0);
  EXPECT_EQ(s["inkWidth"], 30.0);
  EXPECT_DOUBLE_EQ(s["fontSize"].get<double>(), 10 / 0.75);
  EXPECT_EQ(look->left, 108);  // two pixels left of the first glyph
  EXPECT_EQ(s["paddingLeft"], 2.0);
  EXPECT_EQ(look->width, 100 + 400 - 108 - 2);
  EXPECT_GE(look->top + look->height, 200 + 25 + 2) << "the box reaches below the glyphs";
  EXPECT_EQ(s["placeholderText"], "Сообщение");
  EXPECT_EQ(s["nativeAppearance"], true);
}

TEST(GhostAnalyser, WithoutGlyphsTheStyleAndTheBackgroundDecide) {
  struct Case {
    const char* name;
    std::uint32_t background;
    int glyphs;
    win::CaretTextStyle style;
    double font_size;
    const char* colour;
  };
  win::CaretTextStyle reported;
  reported.font_size_px = 20;
  win::CaretTextStyle caret;
  caret.caret_rect = win::ScreenRectF{150, 205, 1, 25};
  win::CaretTextStyle caret_near_edge;
  // At x 470 the caret is exactly 30 px from the field's right edge at 500. The case expects the
  // default 16, not the 20 that the same caret height gives further left, so the limit itself
  // already counts as too near.
  caret_near_edge.caret_rect = win::ScreenRectF{100 + 400 - 30, 205, 1, 25};
  win::CaretTextStyle tiny;
  tiny.font_size_px = 2;
  // Two rows sit on either side of the limit between light and dark. The channels of 0x808080 add
  // up to 3 × 128 = 384, those of 0x7F8080 to 127 + 128 + 128 = 383.
  const Case cases[] = {
      {"nothing reported, light", kWhite, 0, {}, 16, "#92969b"},
      {"dark background", kDark, 0, {}, 16, "#949ba4"},
      {"exactly 384 is light", 0x808080, 0, {}, 16, "#92969b"},
      {"383 is dark", 0x7F8080, 0, {}, 16, "#949ba4"},
      {"reported size", kWhite, 0, reported, 20, "#92969b"},
      {"caret height", kWhite, 0, caret, 20, "#92969b"},
      {"caret within 30 px of the right edge", kWhite, 0, caret_near_edge, 16, "#92969b"},
      {"clamped to 8", kWhite, 0, tiny, 8, "#92969b"},
      {"two glyphs are no placeholder", kWhite, 2, {}, 16, "#92969b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas(400, 40, c.background);
    canvas.glyphs(c.glyphs, kGrey);
    GhostField f = field_of();
    f.style = c.style;
    auto look = analyse_ghost(f, canvas.pixels, canvas.size);
    ASSERT_TRUE(look);
    EXPECT_EQ(look->style["inkTop"], nullptr);
    EXPECT_EQ(look->style["inkHeight"], nullptr);
    EXPECT_EQ(look->style["inkWidth"], nullptr);
    EXPECT_DOUBLE_EQ(look->style["fontSize"].get<double>(), c.font_size);
    EXPECT_EQ(look->style["color"], c.colour);
    // Two rows carry a caret_rect, and the expected size of 20 picks out the one whose caret is
    // used. The caret near the edge falls to the next branch and must be placed as if none were
    // reported.
    if (c.style.caret_rect && c.font_size == 20) {
      EXPECT_EQ(look->style["paddingLeft"], 2.0);  // from the caret
    } else if (!c.glyphs) {
      EXPECT_EQ(look->left, 104);  // 6 px in, text 2 px from the overlay's edge
    }
  }
}

TEST(GhostAnalyser, AFieldWithoutAUniformBackgroundGetsNoGhost) {
  Canvas c(400, 40, kWhite);
  // Each column gets a value of its own, so no exact colour covers more than 1 of 400 columns,
  // 0.25 % of the copy.
  for (std::int32_t x = 0; x < 400; ++x) c.box(x, 0, x + 1, 40, static_cast<std::uint32_t>(x * 0x010101 / 2));
  EXPECT_FALSE(analyse_ghost(field_of(), c.pixels, c.size));
  Canvas picture(400, 40, kWhite);
  picture.box(0, 0, 150, 40, kDark);  // 62.5 % white
  EXPECT_FALSE(analyse_ghost(field_of(), picture.pixels, picture.size));
}

TEST(GhostAnalyser, FontFamilyFollowsTheReportedFontAndTheApplication) {
  struct Case {
    std::string process;
    std::optional<std::string> font;
    std::optional<std::string> inner;
    std::string family;
  };
  const std::string own = R"("Vantorelie Open Sans", "Segoe UI", sans-serif)";
  // A reported font comes before the application's default, and its name is matched without regard
  // to case. A name with quotes must come out escaped, or it would end the quoted family name
  // early.
  const Case cases[] = {
      {"Telegram", std::nullopt, std::nullopt, own},
      {"Notes", "open sans", std::nullopt, own},
      {"telegram", "Roboto", std::nullopt, R"("Roboto", "Segoe UI", sans-serif)"},
      {"Discord", std::nullopt, std::nullopt, R"("gg sans", "Noto Sans", "Segoe UI", sans-serif)"},
      {"Discord", "Whitney", "Написать", R"("Whitney", "Segoe UI", sans-serif)"},
      {"Notes", "A \"quoted\" font", std::nullopt, R"("A \"quoted\" font", "Segoe UI", sans-serif)"},
      {"Notes", std::nullopt, std::nullopt, R"("Segoe UI", "Segoe UI", sans-serif)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    Canvas canvas(400, 40, kWhite);
    GhostField f = field_of();
    f.process = c.process;
    f.style.font_name = c.font;
    f.style.placeholder_text = c.inner;
    auto look = analyse_ghost(f, canvas.pixels, canvas.size);
    ASSERT_TRUE(look);
    EXPECT_EQ(look->style["fontFamily"], c.family);
    if (c.inner) {
      EXPECT_EQ(look->style["placeholderText"], *c.inner);
    }
  }
}

TEST(GhostAnalyser, CaptureSizeIsBounded) {
  auto at = [](double w, double h, double s) {
    GhostField f = field_of(w, h);
    f.scale = s;
    return ghost_capture_size(f);
  };
  auto big = at(2000, 400, 1.0);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->width, 720);
  EXPECT_EQ(big->height, 120);
  EXPECT_FALSE(at(19.5, 40, 1.0));
  EXPECT_FALSE(at(400, 11, 1.0));
  // At scale 5 the limits are 3,600 × 600 physical pixels. A field of 3,000 × 500 stays under them
  // with 1,500,000 pixels; one of 3,600 × 600 fits the limits but makes 2,160,000.
  EXPECT_TRUE(at(3000, 500, 5.0));
  EXPECT_FALSE(at(3600, 600, 5.0)) << "above 2,000,000 pixels";
}

// The overlay as a layered window of the program on the simulated desktop.
class SimOverlay final : public GhostOverlay {
 public:
  SimOverlay(sim::Desktop& sim, desktop::WindowHandle window) : sim_(sim), window_(window) {}
  std::optional<bool> is_visible() override { return sim_.is_window_visible(window_); }
  bool hide() override {
    sim_.show_window(window_, desktop::ShowCommand::Hide);
    return true;
  }
  bool show() override {
    sim_.show_window(window_, desktop::ShowCommand::ShowNoActivate);
    return true;
  }
  bool set_position(std::int32_t x, std::int32_t y) override {
    // Keeps the size and moves the corner, while set_size keeps the corner, so the two requests
    // give the same rectangle in either order. The window must exist, as its rectangle is
    // dereferenced.
    auto r = *sim_.window_rect(window_);
    sim_.move_window(window_, {x, y, x + r.right - r.left, y + r.bottom - r.top});
    return true;
  }
  bool set_size(std::uint32_t w, std::uint32_t h) override {
    auto r = *sim_.window_rect(window_);
    sim_.move_window(window_, {r.left, r.top, r.left + std::int32_t(w), r.top + std::int32_t(h)});
    return true;
  }
  bool set_background(std::uint32_t colour) override {
    background = colour;
    return true;
  }
  std::optional<double> scale_at(double, double) override { return 1.0; }
  bool emit_render(const shell::Json& payload) override {
    renders.push_back(payload);
    return true;
  }
  bool key_hint() override { return true; }

  std::vector<shell::Json> renders;
  std::optional<std::uint32_t> background;

 private:
  sim::Desktop& sim_;
  desktop::WindowHandle window_;
};

class GhostRenderTest : public inline_::testing::InlineAppTest {
 protected:
  void SetUp() override {
    InlineAppTest::SetUp();
    // The counter is a global that a test may raise, so it starts from zero here rather than from
    // what an earlier test left.
    inline_::input_generation.store(0);
    auto f = sim::edit_field("f", "Сообщение", "", {200, 800, 1000, 850});
    f.focused = true;
    const desktop::ProcessId notes = sim_.start_process({.image_path = "C:\\Apps\\Notes.exe"});
    window_ = sim::open_in_front(sim_, notes, {100, 100, 1100, 900}, {f});
    sim_.set_window_look(window_, {.fill = 0xFFFFFF});
    // The ghost, above the application without taking the focus, painted dark the way a dark page
    // would be: it must never be measured.
    overlay_window_ = sim_.open_window({.pid = sim_.own_pid(), .rect = {200, 800, 1000, 850}, .visible = false});
    sim_.set_window_look(overlay_window_, {.fill = 0x202020, .layered = true});
    session_ = win::open_uia_session();
    ASSERT_TRUE(session_);
    auto element = sim_.node("f");
    // The rectangle repeats the field's as x, y, width and height. The element is filled in below
    // from the focused one, which is the field because f is focused and its window is in front.
    target_ = InlineTarget{.field_key = "k", .label = "Сообщение", .app = "Notes", .x = 200, .y = 800,
                           .width = 800, .height = 50, .window = window_};
    auto focused = session_->automation().focused_element();
    ASSERT_TRUE(focused && *focused);
    target_.element = *focused;
  }

  desktop::WindowHandle window_ = 0;
  desktop::WindowHandle overlay_window_ = 0;
  std::optional<win::UiaSession> session_;
  InlineTarget target_;
  GhostCache cache_;
};

TEST_F(GhostRenderTest, TheGhostIsNeverInItsOwnMeasurement) {
  SimOverlay overlay(sim_, overlay_window_);
  ASSERT_TRUE(render_ghost(overlay, *session_, target_, "Привет", true, cache_));
  ASSERT_TRUE(sim_.is_window_visible(overlay_window_));
  EXPECT_EQ(overlay.renders.back()["background"], "#ffffff");
  clock_.advance(std::chrono::milliseconds(50));  // the ghost is on the screen now

  // A new look while the ghost is on screen: it is taken away, and off the screen, before the copy.
  target_.field_key = "k2";
  ASSERT_TRUE(render_ghost(overlay, *session_, target_, "Привет", true, cache_));
  // The overlay is filled with 0x202020 and lies over the same rectangle, so a copy that still
  // contained it would not give white here.
  EXPECT_EQ(overlay.renders.back()["background"], "#ffffff");
  EXPECT_EQ(overlay.renders.back()["color"], "#92969b");
  EXPECT_EQ(overlay.background, 0xFFFFFFu);
}

TEST_F(GhostRenderTest, AnUnchangedFieldReusesTheLookWithTheNewText) {
  SimOverlay overlay(sim_, overlay_window_);
  ASSERT_TRUE(render_ghost(overlay, *session_, target_, "Прив", false, cache_));
  const auto captures = sim_.calls("bit_blt");
  ASSERT_TRUE(render_ghost(overlay, *session_, target_, "Привет", true, cache_));
  EXPECT_EQ(sim_.calls("bit_blt"), captures + 1) << "only the probe pixel is read";
  EXPECT_EQ(overlay.renders.back()["text"], "Привет");
  EXPECT_EQ(overlay.renders.back()["actionable"], true);
  EXPECT_EQ(overlay.renders.back()["keyHint"], true);
  auto a = overlay.renders[0];
  auto b = overlay.renders[1];
  for (auto* k : {"text", "actionable"}) {
    a.erase(k);
    b.erase(k);
  }
  EXPECT_EQ(a, b);
}

TEST_F(GhostRenderTest, ChangesWhileMeasuringOrANonBlankFieldShowNothing) {
  SimOverlay overlay(sim_, overlay_window_);
  // The first copy is the probe pixel; a key arrives during the second, the measurement.
  sim_.before_next("bit_blt", [this] {
    sim_.before_next("bit_blt", [] { inline_::input_generation.fetch_add(1); });
  });
  // The raised counter voids the measurement under way, and the look is not kept: a cached one
  // would be reused for a field that changed meanwhile.
  EXPECT_FALSE(render_ghost(overlay, *session_, target_, "x", true, cache_));
  EXPECT_FALSE(cache_.valid);

  sim_.field("f").set_text("a");
  EXPECT_FALSE(render_ghost(overlay, *session_, target_, "x", true, cache_));
  sim_.field("f").set_text("");
  // The same overlay and cache work once the field is blank again, so neither refusal blocks a
  // later render.
  ASSERT_TRUE(render_ghost(overlay, *session_, target_, "x", true, cache_));
  EXPECT_TRUE(cache_.valid);
}

}  // namespace
}  // namespace win_inline
