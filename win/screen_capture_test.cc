/*
 * Runs the screen copy code against a simulated desktop, so that pixels, window order, failures
 * and changes in mid-capture can be set up exactly. Small tests call the region copy, window
 * order, OCR bitmap and colour bucket functions directly. The job tests first put up a window with
 * an empty composer, mostly through show_host, then candidate takes the snapshot and run_job
 * starts the job and waits for its recognition step. The window must come first, since candidate
 * needs a field to find. Windows opened later lie above earlier ones.
 */
#include "win/screen_capture.h"

#include <gtest/gtest.h>

#include <future>

#include "win/sim_fixture.h"

namespace win {
namespace {

using sim::Color;
using sim::ElementSpec;
using sim::WindowLook;

constexpr const char* kPlaceholder = "Ask Codex to do anything";

// The colour of pixel (x, y) of a capture, as 0xRRGGBB.
Color colour_at(const ScreenCapture& c, int x, int y) {
  const std::uint8_t* p = &c.pixels[static_cast<std::size_t>((y * c.width + x) * 4)];
  return Color{p[2]} << 16 | Color{p[1]} << 8 | p[0];
}

bool has_colour(const ScreenCapture& c, Color colour) {
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      if (colour_at(c, x, y) == colour) return true;
  return false;
}

class ScreenCaptureTest : public testing::SimDesktopTest {
 protected:
  static constexpr Color kWindowColour = 0xFFFFFF;
  static constexpr Color kFieldColour = 0xF0F1F2;
  // Differs from the field's and the host window's colours, so one such pixel in a capture proves
  // that our overlay was copied.
  static constexpr Color kOwnColour = 0xFF00FF;

  // The agent host in front: its empty composer (kFieldRect) shows the host's placeholder.
  void show_host() {
    // The value stays empty while the placeholder is a child text, so the field counts as empty
    // though text is visible in it.
    ElementSpec composer = focused_edit("");
    composer.children = {sim::text_item(kPlaceholder, {210, 805, 600, 830})};
    target = show_app({composer});
    // The box is 800 by 50, as large as the field, so a captured pixel of another colour means
    // that something covered the field or the copy was misplaced.
    sim.set_window_look(target, {.fill = kWindowColour, .boxes = {{{100, 700, 900, 750}, kFieldColour}}});
  }
  desktop::WindowHandle open(desktop::ProcessId pid, desktop::Rect rect, WindowLook look = {},
                             std::optional<desktop::ThreadId> thread = {}) {
    const desktop::WindowHandle window = sim.open_window({.pid = pid, .rect = rect, .thread = thread});
    sim.set_window_look(window, std::move(look));
    return window;
  }
  // The program's layered overlay (like the ghost text) lying over the field.
  desktop::WindowHandle open_own_overlay() {
    return open(sim.own_pid(), {150, 780, 600, 900}, {.fill = kOwnColour, .layered = true});
  }
  FieldSnapshot candidate() {
    auto session = open_uia_session();
    auto snapshot = capture_field_snapshot(*session, "composer", generation.load());
    EXPECT_TRUE(snapshot);
    return snapshot.value_or(FieldSnapshot{});
  }
  ComposerCaptureResult run_job(const FieldSnapshot& c) {
    std::promise<ComposerCaptureResult> done;
    auto result = done.get_future();
    // The step runs on another thread and writes to the local promise by reference; get below
    // waits for it, so the promise is still there when the step sets it.
    composer_capture_job(c, kPlaceholder, [&done](ComposerCaptureResult r) { done.set_value(std::move(r)); },
                         generation);
    return result.get();
  }

  desktop::WindowHandle target = 0;
  // The number itself does not matter: candidate stores it and the job reads the counter again, so
  // raising it in between makes the snapshot stale.
  std::atomic<std::uint64_t> generation{7};
};

TEST_F(ScreenCaptureTest, RegionCopyIncludesLayeredWindowsWithOpaqueAlpha) {
  open(app, {0, 0, 200, 100}, {.fill = 0x102030});
  open(app, {50, 0, 100, 100}, {.fill = 0x405060, .layered = true});
  // Covers x 40 to 59; the layered window starts at 50, so column 10 is the first of its pixels.
  auto capture = capture_screen_region({40, 10, 20, 5});
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_EQ(capture->width, 20);
  EXPECT_EQ(capture->height, 5);
  ASSERT_EQ(capture->pixels.size(), 20u * 5 * 4);
  EXPECT_EQ(colour_at(*capture, 0, 0), 0x102030u);
  EXPECT_EQ(colour_at(*capture, 10, 4), 0x405060u);
  for (std::size_t i = 3; i < capture->pixels.size(); i += 4) ASSERT_EQ(capture->pixels[i], 255);
  EXPECT_EQ(sim.gdi_objects_open(), 0u);
}

TEST_F(ScreenCaptureTest, RegionSizeLimit) {
  auto too_big = capture_screen_region({0, 0, 4000, 2001});
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "size");
  EXPECT_EQ(sim.calls("get_screen_dc"), 0u);
  auto largest = capture_screen_region({0, 0, 4000, 2000});
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->pixels.size(), 32'000'000u);
}

TEST_F(ScreenCaptureTest, RegionCopyFailsAtEachStageAndGivesEverythingBack) {
  struct Case {
    const char* call;
    const char* stage;
  };
  for (const Case& c : {Case{"get_screen_dc", "screen-dc"}, Case{"create_compatible_dc", "memory-dc"},
                        Case{"create_dib_section", "bitmap"}, Case{"dib_pixels", "pixel-copy"},
                        Case{"select_bitmap", "pixel-copy"}, Case{"bit_blt", "pixel-copy"},
                        Case{"gdi_flush", "pixel-copy"}}) {
    SCOPED_TRACE(c.call);
    // A set failure hits one call, as the successful copy after the loop shows, so the cases do
    // not mix.
    sim.fail_screen_call(c.call);
    auto capture = capture_screen_region({0, 0, 10, 10});
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error(), c.stage);
    EXPECT_EQ(sim.gdi_objects_open(), 0u);
  }
  EXPECT_TRUE(capture_screen_region({0, 0, 10, 10}));
  // The areas of these two, 0 and -100, pass the size limit, so the separate test of the sides
  // must refuse them.
  EXPECT_EQ(capture_screen_region({0, 0, 0, 10}).error(), "bitmap");
  EXPECT_EQ(capture_screen_region({0, 0, 10, -10}).error(), "bitmap");
}

TEST_F(ScreenCaptureTest, WindowOrderOverAField) {
  const ScreenRect field{200, 800, 800, 50};
  open(app, {0, 0, 1920, 1080});  // another application below the target, over the field: ignored
  const desktop::WindowHandle own_below = open(sim.own_pid(), {300, 820, 400, 840});
  show_host();
  const desktop::ProcessId other = sim.start_process({.image_path = "C:\\Other\\other.exe"});
  open(other, {1500, 0, 1600, 50});                      // above, far from the field: listed
  open(sim.own_pid(), {0, 0, 50, 50});                   // ours, away from the field
  sim.open_window({.pid = other, .rect = {0, 0, 1920, 1080}, .visible = false});
  // Right and bottom edges are exclusive: the field ends at 1000, 850, where this window starts,
  // so they share no pixel.
  open(sim.own_pid(), {1000, 850, 1100, 900});           // ours, only touching the field's corner
  const desktop::WindowHandle own_above = open(sim.own_pid(), {900, 700, 1100, 801});
  open(other, {190, 790, 210, 810});                     // above, over the field

  auto order = window_order(target, field);
  ASSERT_TRUE(order) << order.error();
  // Ours count on both sides of the target; other processes' windows count only above it.
  EXPECT_EQ(order->own_windows, (std::vector{own_above, own_below}));
  // The window opened last lies on top and comes first; the invisible full-screen one is left out.
  EXPECT_EQ(order->windows_above, (std::vector<ScreenRect>{{190, 790, 20, 20}, {1500, 0, 100, 50}}));

  EXPECT_EQ(window_order(0x7777, field).error(), "window-order");
}

TEST_F(ScreenCaptureTest, OcrBitmapIsInvertedWhenMoreThanEightyPercentDark) {
  // Dark means blue + green + red below 384.
  auto capture_with_dark = [](int dark) {
    ScreenCapture c{.width = 10, .height = 1};
    for (int i = 0; i < 10; ++i) {
      // With 128 for blue and red, 127 gives a sum of 383, just dark, and 128 gives 384, just not.
      const std::uint8_t g = i < dark ? 127 : 128;  // 383 or 384
      c.pixels.insert(c.pixels.end(), {128, g, 128, 255});
    }
    return c;
  };
  const ScreenCapture ninety = capture_with_dark(9);
  const auto inverted = encode_ocr_bmp(ninety);
  ASSERT_EQ(inverted.size(), kBmpHeaderSize + 40);
  EXPECT_TRUE(std::equal(inverted.begin(), inverted.begin() + kBmpHeaderSize, encode_bmp(ninety).begin()));
  EXPECT_EQ(std::vector<std::uint8_t>(inverted.begin() + kBmpHeaderSize, inverted.begin() + kBmpHeaderSize + 4),
            (std::vector<std::uint8_t>{127, 128, 127, 255}));

  // Exactly 80 % is not more than 80 %: 5 * 8 equals 4 * 10, so the picture stays as it is.
  const ScreenCapture eighty = capture_with_dark(8);
  EXPECT_EQ(encode_ocr_bmp(eighty), encode_bmp(eighty));
  EXPECT_EQ(encode_ocr_bmp(ScreenCapture{}), encode_bmp(ScreenCapture{}));
}

TEST_F(ScreenCaptureTest, ColourBucketCentres) {
  EXPECT_EQ(expand_color_bucket(0x001F0A00), 0xFC5404u);
  EXPECT_EQ(expand_color_bucket(0x00200001), 0xFF040Cu);  // 32 and above: 255
  // The top byte holds no channel and is dropped; each remaining 0 becomes 4, the centre of the
  // values 0 to 7.
  EXPECT_EQ(expand_color_bucket(0xFF000000), 0x040404u);
}

TEST_F(ScreenCaptureTest, ComposerCaptureHidesOurOverlayAndBringsItBack) {
  // At 150 % a thread that is not per-monitor aware would copy from scaled coordinates.
  sim.clear_monitors();
  sim.add_monitor({0, 0, 2880, 1620}, 144);
  show_host();
  const desktop::WindowHandle overlay = open_own_overlay();
  const FieldSnapshot c = candidate();

  const ComposerCaptureResult result = run_job(c);
  EXPECT_EQ(result.candidate, c);
  EXPECT_EQ(result.text, kPlaceholder);
  ASSERT_TRUE(result.capture);
  const ScreenCapture& capture = result.capture->capture;
  EXPECT_EQ(capture.width, 800);
  EXPECT_EQ(capture.height, 50);
  EXPECT_FALSE(has_colour(capture, kOwnColour)) << "our overlay must not be in the picture";
  EXPECT_EQ(colour_at(capture, 0, 0), kFieldColour);
  // The two opposite corners together show that the copy is neither shifted nor scaled: an offset
  // of one pixel would bring in the window's white at one of them.
  EXPECT_EQ(colour_at(capture, 799, 49), kFieldColour);
  EXPECT_EQ(result.capture->ocr_bmp, encode_ocr_bmp(capture));

  EXPECT_TRUE(sim.is_window_visible(overlay));
  EXPECT_EQ(sim.foreground_window(), target) << "shown again without activation";
  EXPECT_EQ(sim.thread_dpi_awareness(), desktop::DpiAwareness::Unaware);
  EXPECT_EQ(sim.gdi_objects_open(), 0u);
  EXPECT_EQ(sim.com_depth(), 0);
  // The lock was let go: a second job captures again.
  EXPECT_TRUE(run_job(c).capture);
}

TEST_F(ScreenCaptureTest, NoPictureWhenTheCompositorCannotBeWaitedFor) {
  show_host();
  const desktop::WindowHandle overlay = open_own_overlay();
  const FieldSnapshot c = candidate();
  for (int skip : {0, 1}) {  // after hiding; after the copy
    SCOPED_TRACE(skip);
    sim.fail_screen_call("dwm_flush", skip);
    EXPECT_FALSE(run_job(c).capture);
    // In both cases the guard still runs on the way out, so the overlay has to be visible again.
    EXPECT_TRUE(sim.is_window_visible(overlay));
  }
}

TEST_F(ScreenCaptureTest, OtherApplicationsAboveCoverTheFieldBelowDoNot) {
  const desktop::ProcessId other = sim.start_process({.image_path = "C:\\Other\\other.exe"});
  open(other, {0, 0, 1920, 1080}, {.fill = 0x000000});
  show_host();
  const FieldSnapshot c = candidate();
  ASSERT_TRUE(run_job(c).capture);

  open(other, {990, 840, 1200, 1000});  // one corner pixel of the field
  EXPECT_FALSE(run_job(c).capture);
  // The one call comes from the first job; the second was refused before it copied.
  EXPECT_EQ(sim.calls("bit_blt"), 1u);
}

TEST_F(ScreenCaptureTest, ChangesWhileCapturingPreventThePicture) {
  struct Case {
    const char* what;
    const char* call;  // the change happens right before this call
    std::function<void()> change;
  };
  // The changes at bit_blt and gdi_flush come after the checks made before the copy, so those made
  // after it must see them. The one at is_window comes later still, while the guard shows our
  // windows again, and is left to the job's last check.
  const std::vector<Case> cases{
      {"field moves a pixel during the copy", "bit_blt",
       [this] {
         sim.node("field")->rect.left += 1;
         sim.node("field")->rect.right += 1;
       }},
      {"text typed during the copy", "bit_blt", [this] { sim.field("field").type(u"x"); }},
      {"suggestion invalidated during the copy", "bit_blt", [this] { generation += 1; }},
      {"field moves while our windows come back", "is_window",
       [this] { sim.node("field")->rect.top -= 1; }},
      {"another application appears after the copy", "gdi_flush",
       [this] { open(app, {0, 0, 1920, 1080}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    show_host();
    // The is_window case depends on this overlay: without a hidden window, restore_hidden_windows
    // returns before that call.
    open_own_overlay();
    const FieldSnapshot snapshot = candidate();
    sim.before_next(c.call, c.change);
    EXPECT_FALSE(run_job(snapshot).capture);
  }
}

TEST_F(ScreenCaptureTest, RefusedCandidates) {
  struct Case {
    const char* what;
    std::function<void(FieldSnapshot&)> setup;
  };
  const std::vector<Case> cases{
      {"field 99 pixels wide", [](FieldSnapshot& c) { c.field_rect.width = 99; }},
      {"field 15 pixels high", [](FieldSnapshot& c) { c.field_rect.height = 15; }},
      {"no process", [](FieldSnapshot& c) { c.pid = 0; }},
      {"no UI Automation", [this](FieldSnapshot&) { sim.set_automation_available(false); }},
      {"our overlay belongs to another thread",
       [this](FieldSnapshot&) {
         // This window stays open, so a case added after this one would be refused because of it
         // as well.
         open(sim.own_pid(), {150, 780, 600, 900}, {}, desktop::ThreadId{999});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    show_host();
    FieldSnapshot snapshot = candidate();
    // Applied after the snapshot was taken, so UI Automation is still there for candidate and
    // missing for the job alone.
    c.setup(snapshot);
    const ComposerCaptureResult result = run_job(snapshot);
    EXPECT_FALSE(result.capture);
    EXPECT_EQ(result.candidate, snapshot) << "handed on unchanged";
    sim.set_automation_available(true);
  }
}

TEST_F(ScreenCaptureTest, FieldAcrossTwoMonitorsIsNotCaptured) {
  sim.add_monitor({1920, 0, 3840, 1080}, 96);
  // The field runs from 1800 to 2100 and the added monitor starts at 1920, so no single monitor
  // holds all of it.
  ElementSpec composer = sim::edit_field("field", "Comment", "", desktop::Rect{1800, 800, 2100, 850});
  composer.focused = true;
  composer.children = {sim::text_item(kPlaceholder, {1810, 805, 2000, 830})};
  sim::WindowSpec spec{.pid = app, .rect = {1500, 100, 2500, 900}};
  spec.root.children = {composer};
  sim.activate(sim.open_window(std::move(spec)));
  const FieldSnapshot c = candidate();
  EXPECT_FALSE(run_job(c).capture);
  EXPECT_EQ(sim.calls("bit_blt"), 0u);
}

TEST_F(ScreenCaptureTest, OneCaptureAtATime) {
  show_host();
  const FieldSnapshot c = candidate();
  std::optional<ComposerCaptureResult> nested;
  // The second job runs to its end on the same thread inside the first one's copy; waiting for the
  // lock there would never end.
  sim.before_next("bit_blt", [&] { nested = run_job(c); });
  EXPECT_TRUE(run_job(c).capture);
  ASSERT_TRUE(nested);
  EXPECT_FALSE(nested->capture) << "a job that finds a capture running captures nothing";
}

}  // namespace
}  // namespace win
