/*
 * Checks the simulated screen from the outside: windows get a scripted look, their pixels are
 * copied into a bitmap through the port, and the colours that arrive are compared. The fixture's
 * pixel() reads one point by way of copy(), which runs the whole chain of contexts, section,
 * selection, blit and clean-up and ends by expecting no open objects. Time comes from a virtual
 * clock, so a visibility change stays pending until a test flushes or advances that clock.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/sim/desktop.h"

namespace sim {
namespace {

using desktop::Rect;
using namespace std::chrono_literals;

constexpr std::uint32_t kCopy = desktop::rop::SrcCopy;
// With CaptureBlt the copy also takes in layered windows, which a plain SrcCopy leaves out.
constexpr std::uint32_t kCopyLayered = desktop::rop::SrcCopy | desktop::rop::CaptureBlt;

class SimScreenTest : public ::testing::Test {
 protected:
  // The look is attached after opening because it is keyed by the new handle. A window opened
  // later lies above the earlier ones.
  desktop::WindowHandle open(desktop::ProcessId pid, Rect rect, WindowLook look) {
    const desktop::WindowHandle window = sim.open_window({.pid = pid, .rect = rect});
    sim.set_window_look(window, std::move(look));
    return window;
  }
  // The screen's pixels of `rect` (colours without the unused byte), copied through the port.
  std::vector<Color> copy(Rect rect, std::uint32_t rop, bool top_down = true) {
    const std::int32_t w = rect.right - rect.left;
    const std::int32_t h = rect.bottom - rect.top;
    const desktop::DcHandle screen = sim.get_screen_dc();
    const desktop::DcHandle memory = sim.create_compatible_dc(screen);
    // A negative height asks for a top-down section, whose first row in memory is the top row of
    // `rect`.
    auto section = sim.create_dib_section(screen, {.width = w, .height = top_down ? -h : h}, desktop::DibColors::Rgb);
    const desktop::BitmapHandle old = sim.select_bitmap(memory, section->bitmap);
    EXPECT_TRUE(sim.bit_blt(memory, 0, 0, w, h, screen, rect.left, rect.top, rop));
    std::vector<Color> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    // Rows of 32-bit pixels have no padding, so one block copy of w × h × 4 bytes is enough. It
    // must come before delete_bitmap, which ends the section's memory.
    std::memcpy(pixels.data(), section->pixels, pixels.size() * 4);
    EXPECT_FALSE(sim.delete_bitmap(section->bitmap)) << "a selected bitmap cannot be deleted";
    // Putting the old bitmap back frees the section from the context, which the deletion below
    // depends on.
    sim.select_bitmap(memory, old);
    EXPECT_TRUE(sim.delete_bitmap(section->bitmap));
    EXPECT_TRUE(sim.delete_dc(memory));
    EXPECT_TRUE(sim.release_screen_dc(screen));
    // The count covers the whole simulation, so a test cannot call copy() while it holds a context
    // or bitmap of its own.
    EXPECT_EQ(sim.gdi_objects_open(), 0u);
    return pixels;
  }
  Color pixel(std::int32_t x, std::int32_t y, std::uint32_t rop = kCopy) {
    return copy({x, y, x + 1, y + 1}, rop)[0] & 0xFFFFFF;
  }

  // Declared before `sim`, which is constructed with it and must be destroyed first.
  sys::VirtualClock clock;
  Desktop sim{clock};
  desktop::ProcessId app = sim.start_process({.image_path = "C:\\a\\app.exe"});
};

TEST_F(SimScreenTest, WindowsArePaintedInZOrderOverTheDesktop) {
  open(app, {0, 0, 100, 100}, {.fill = 0x112233, .boxes = {{{10, 10, 20, 20}, 0xFF0000}}});
  open(app, {50, 50, 150, 150}, {.fill = 0x445566, .painter = [](std::int32_t x, std::int32_t y) {
                                   return x == 0 && y == 0 ? 0x00FF00u : 0x0000FFu;
                                 }});
  EXPECT_EQ(pixel(5, 5), 0x112233u);
  EXPECT_EQ(pixel(15, 15), 0xFF0000u);   // box, window-relative
  EXPECT_EQ(pixel(50, 50), 0x00FF00u);   // the upper window's painter at its origin
  EXPECT_EQ(pixel(60, 60), 0x0000FFu);
  EXPECT_EQ(pixel(500, 500), kDesktopBackground);
  EXPECT_EQ(pixel(1920, 5), 0u) << "outside every monitor";

  // Rows of a bottom-up section run the other way; alpha is left 0 by the copy.
  auto rows = copy({14, 9, 15, 11}, kCopy, false);
  // The rectangle is one column with the rows y = 9 and y = 10. The box begins at y = 10, so that
  // row is red and y = 9 still shows the fill.
  EXPECT_EQ(rows[0], 0xFF0000u);  // last row first: (14, 10)
  EXPECT_EQ(rows[1], 0x112233u);
}

TEST_F(SimScreenTest, VisibilityChangesReachTheScreenWithTheNextFrame) {
  const desktop::WindowHandle window = open(app, {0, 0, 100, 100}, {.fill = 0x123456});
  sim.show_window(window, desktop::ShowCommand::Hide);
  EXPECT_EQ(pixel(10, 10), 0x123456u) << "still on the screen right after hiding";
  EXPECT_TRUE(sim.dwm_flush());
  EXPECT_EQ(pixel(10, 10), kDesktopBackground);

  const sys::Instant before = clock.now();
  sim.show_window(window, desktop::ShowCommand::ShowNoActivate);
  EXPECT_EQ(pixel(10, 10), kDesktopBackground);
  clock.advance(Compositor::kFrame);  // a frame was composed meanwhile
  EXPECT_EQ(pixel(10, 10), 0x123456u);
  // The reads cost less than one frame of virtual time together, so the change came from the
  // advance above and not from slow copying.
  EXPECT_LT(clock.now() - before, 2 * Compositor::kFrame);

  // A failed flush composes no frame, so the hidden window stays on the screen.
  sim.fail_screen_call("dwm_flush");
  sim.show_window(window, desktop::ShowCommand::Hide);
  EXPECT_FALSE(sim.dwm_flush());
  EXPECT_EQ(pixel(10, 10), 0x123456u);
}

TEST_F(SimScreenTest, LayeredWindowsOnlyWithTheLayeredFlag) {
  open(app, {0, 0, 100, 100}, {.fill = 0x123456});
  open(app, {0, 0, 50, 50}, {.fill = 0xABCDEF, .layered = true});
  EXPECT_EQ(pixel(10, 10, kCopy), 0x123456u);
  EXPECT_EQ(pixel(10, 10, kCopyLayered), 0xABCDEFu);
}

TEST_F(SimScreenTest, UnawareThreadCopiesScaledCoordinates) {
  sim.clear_monitors();
  sim.add_monitor({0, 0, 3000, 2000}, 192);  // 200 %
  open(app, {200, 200, 400, 400}, {.fill = 0x123456});
  // The thread starts out unaware, so its coordinates are doubled at 192 DPI: 150 becomes 300,
  // inside the window's 200 to 400. Once per-monitor aware, 150 is physical and misses it.
  EXPECT_EQ(pixel(150, 150), 0x123456u);  // physical (300, 300)
  sim.set_thread_dpi_awareness(desktop::DpiAwareness::PerMonitorV2);
  EXPECT_EQ(pixel(150, 150), kDesktopBackground);
  EXPECT_EQ(pixel(300, 300), 0x123456u);
}

TEST_F(SimScreenTest, ScriptedFailures) {
  sim.fail_screen_call("get_screen_dc");
  EXPECT_EQ(sim.get_screen_dc(), 0u);
  const desktop::DcHandle screen = sim.get_screen_dc();
  ASSERT_NE(screen, 0u);
  sim.fail_screen_call("dib_pixels");
  auto section = sim.create_dib_section(screen, {.width = 4, .height = -4}, desktop::DibColors::Rgb);
  ASSERT_TRUE(section);
  // Losing the pixel memory does not fail the call: the bitmap handle exists and still has to be
  // deleted.
  EXPECT_EQ(section->pixels, nullptr);
  EXPECT_FALSE(sim.create_dib_section(screen, {.width = 4, .height = -4, .bit_count = 24}, desktop::DibColors::Rgb));
  // The screen context and the first section; the refused 24-bit request adds nothing.
  EXPECT_EQ(sim.gdi_objects_open(), 2u);
  sim.delete_bitmap(section->bitmap);
  sim.release_screen_dc(screen);
  EXPECT_EQ(sim.gdi_objects_open(), 0u);
}

}  // namespace
}  // namespace sim
