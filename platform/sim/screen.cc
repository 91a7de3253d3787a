// The simulated screen: device contexts, bitmaps and the block copy of the desktop port, drawn
// by the compositor from the windows the screen shows.
#include "platform/sim/screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/sim/desktop.h"

namespace sim {

using desktop::BitmapHandle;
using desktop::DcHandle;
using desktop::Rect;
using desktop::SystemError;
using desktop::WindowHandle;

namespace {

// At four bytes per pixel this allows 134,217,728 pixels.
constexpr std::uint64_t kMaxSectionBytes = 512ull * 1024 * 1024;

SystemError access_denied() { return {5, "Отказано в доступе."}; }
SystemError invalid_handle() { return {6, "Неверный дескриптор."}; }
SystemError invalid_parameter() { return {87, "Параметр задан неверно."}; }

// Windows nobody painted still differ from one another.
Color default_fill(WindowHandle window) {
  const std::uint32_t mixed = static_cast<std::uint32_t>(window) * 2654435761u;
  // Sets bit 6 in each of the three low bytes, so each is at least 0x40 and an unpainted window is
  // never black. The fill depends on the handle alone, so it is the same in every run.
  return ((mixed >> 8) & 0xBFBFBF) | 0x404040;
}

}  // namespace

// Counts down the calls that may still succeed, then fails once and disarms itself. With a skip of
// 2, two calls pass, the third fails and the fourth passes again.
bool ScreenModel::take_failure(const std::string& call) {
  auto it = failures.find(call);
  if (it == failures.end()) return false;
  if (it->second > 0) {
    --it->second;
    return false;
  }
  failures.erase(it);
  return true;
}

// Created on first use. It takes no lock of its own; the port calls below hold mutex_ before they
// reach it.
ScreenModel& Desktop::screen_model() {
  if (!screen_) screen_ = std::make_shared<ScreenModel>();
  return *screen_;
}

void Desktop::set_window_look(WindowHandle window, WindowLook look) {
  std::lock_guard lock(mutex_);
  screen_model().looks[window] = std::make_shared<const WindowLook>(std::move(look));
}

void Desktop::fail_screen_call(const std::string& call, int skip) {
  std::lock_guard lock(mutex_);
  // While a failure for this call is still pending, emplace keeps it and ignores the new skip
  // count.
  screen_model().failures.emplace(call, skip);
}

std::size_t Desktop::gdi_objects_open() {
  std::lock_guard lock(mutex_);
  ScreenModel& m = screen_model();
  // Stock bitmaps are left out because they are created and deleted along with their context. A
  // screen context, a memory context and one section make 3.
  return m.dcs.size() + static_cast<std::size_t>(std::count_if(m.bitmaps.begin(), m.bitmaps.end(),
                                                               [](const auto& b) { return !b.second.stock; }));
}

// Call it after the window's spec has changed, passing the state from before: the new state is
// read from the spec here. The compositor gets the time of the change because on_screen is later
// asked with a time as well.
void Desktop::screen_shown_changed(WindowHandle window, bool was_shown) {
  Window* w = find(window);
  if (w == nullptr) return;
  const bool shown = w->spec.visible && !w->spec.minimized;
  if (shown != was_shown) screen_model().compositor.visibility_changed(window, was_shown, clock_.now());
}

std::vector<Layer> Desktop::screen_layers() {
  ScreenModel& m = screen_model();
  const sys::Instant now = clock_.now();
  std::vector<Layer> layers;
  for (WindowHandle handle : z_) {
    const Window& window = windows_.at(handle);
    // The compositor decides from the flags and the time together, so what is drawn need not match
    // the window's current flags.
    if (!m.compositor.on_screen(handle, window.spec.visible && !window.spec.minimized, now)) continue;
    auto& look = m.looks[handle];
    // Stored through the reference into looks, so the default is built once per window and stays
    // until set_window_look replaces it.
    if (!look) look = std::make_shared<const WindowLook>(WindowLook{.fill = default_fill(handle)});
    layers.push_back({window.spec.rect, look});
  }
  return layers;
}

// ---- the port ---------------------------------------------------------------------------------

DcHandle Desktop::get_screen_dc() {
  std::lock_guard lock(mutex_);
  enter("get_screen_dc", false);
  ScreenModel& m = screen_model();
  if (m.take_failure("get_screen_dc")) return 0;
  const DcHandle dc = m.new_handle();
  m.dcs[dc] = {.screen = true};
  return dc;
}

bool Desktop::release_screen_dc(DcHandle dc) {
  std::lock_guard lock(mutex_);
  enter("release_screen_dc", false);
  ScreenModel& m = screen_model();
  auto it = m.dcs.find(dc);
  // Screen contexts end only here and memory contexts only in delete_dc; each call refuses the
  // other's kind.
  if (it == m.dcs.end() || !it->second.screen) return false;
  m.dcs.erase(it);
  return true;
}

DcHandle Desktop::create_compatible_dc(DcHandle dc) {
  std::lock_guard lock(mutex_);
  enter("create_compatible_dc", false);
  ScreenModel& m = screen_model();
  if (m.take_failure("create_compatible_dc") || !m.dcs.contains(dc)) return 0;
  const DcHandle memory = m.new_handle();
  const BitmapHandle stock = m.new_handle();
  // A new memory context needs a bitmap from the start: select_bitmap returns it as the previous
  // one, and bit_blt looks the selected one up with at(), which throws if it is missing.
  m.bitmaps[stock] = {.stock = true, .pixels = std::vector<std::uint32_t>(1, 0), .selected_in = memory};
  m.dcs[memory] = {.screen = false, .stock = stock, .selected = stock};
  return memory;
}

bool Desktop::delete_dc(DcHandle dc) {
  std::lock_guard lock(mutex_);
  enter("delete_dc", false);
  ScreenModel& m = screen_model();
  auto it = m.dcs.find(dc);
  if (it == m.dcs.end() || it->second.screen) return false;
  // A bitmap still selected is let go (it can be deleted afterwards); the stock one goes with
  // the context.
  if (auto selected = m.bitmaps.find(it->second.selected); selected != m.bitmaps.end())
    selected->second.selected_in = 0;
  // Erases only the context's own bitmap. A section that was selected stays in the table and
  // counts as open until delete_bitmap.
  m.bitmaps.erase(it->second.stock);
  m.dcs.erase(it);
  return true;
}

std::optional<desktop::DibSection> Desktop::create_dib_section(DcHandle dc, const desktop::BitmapInfoHeader& header,
                                                               desktop::DibColors colors) {
  std::lock_guard lock(mutex_);
  enter("create_dib_section", false);
  ScreenModel& m = screen_model();
  if (m.take_failure("create_dib_section") || !m.dcs.contains(dc)) return std::nullopt;
  // Only what the program asks for is modelled: uncompressed 32-bit RGB.
  if (header.size != 40 || header.planes != 1 || header.bit_count != 32 || header.compression != 0 ||
      colors != desktop::DibColors::Rgb || header.width <= 0 || header.height == 0 ||
      header.height == std::numeric_limits<std::int32_t>::min()) {
    return std::nullopt;
  }
  // A negative height means the top row comes first in memory: -1080 gives 1080 rows with top_down
  // set. The negation is done in 64 bits.
  const std::uint64_t rows = header.height < 0 ? -static_cast<std::int64_t>(header.height) : header.height;
  const std::uint64_t pixels = static_cast<std::uint64_t>(header.width) * rows;
  // Cannot wrap: even 2147483647 x 2147483647 x 4 stays below 2^64. A 1920 x 1080 section needs
  // 8,294,400 bytes.
  if (pixels * 4 > kMaxSectionBytes) return std::nullopt;  // not enough memory
  const BitmapHandle handle = m.new_handle();
  ScreenModel::Bitmap bitmap{.width = header.width, .height = static_cast<std::int32_t>(rows),
                             .top_down = header.height < 0};
  // A scripted "dib_pixels" failure yields a valid handle with a null memory pointer, as opposed
  // to no section at all. A later bit_blt into it succeeds without writing anything.
  if (!m.take_failure("dib_pixels")) bitmap.pixels.assign(pixels, 0);
  auto& stored = m.bitmaps[handle] = std::move(bitmap);
  // The caller writes and reads through this pointer directly, so pixels must not be resized while
  // the bitmap exists.
  auto* memory = stored.pixels.empty() ? nullptr : reinterpret_cast<std::uint8_t*>(stored.pixels.data());
  return desktop::DibSection{handle, memory};
}

BitmapHandle Desktop::select_bitmap(DcHandle dc, BitmapHandle bitmap) {
  std::lock_guard lock(mutex_);
  enter("select_bitmap", false);
  ScreenModel& m = screen_model();
  if (m.take_failure("select_bitmap")) return 0;
  auto context = m.dcs.find(dc);
  auto object = m.bitmaps.find(bitmap);
  if (context == m.dcs.end() || context->second.screen || object == m.bitmaps.end()) return 0;
  if (object->second.selected_in != 0 && object->second.selected_in != dc) return 0;  // held by another context
  const BitmapHandle previous = context->second.selected;
  // The old bitmap is let go before the new one is marked. When both are the same, the reverse
  // order would leave it marked free, and delete_bitmap would then remove it while still selected.
  if (auto old = m.bitmaps.find(previous); old != m.bitmaps.end()) old->second.selected_in = 0;
  object->second.selected_in = dc;
  context->second.selected = bitmap;
  return previous;
}

bool Desktop::delete_bitmap(BitmapHandle bitmap) {
  std::lock_guard lock(mutex_);
  enter("delete_bitmap", false);
  ScreenModel& m = screen_model();
  auto it = m.bitmaps.find(bitmap);
  // A selected bitmap cannot be deleted: the caller first selects another one into the context or
  // deletes the context.
  if (it == m.bitmaps.end() || it->second.stock || it->second.selected_in != 0) return false;
  m.bitmaps.erase(it);
  return true;
}

// Works in three steps: translate the source rectangle from the calling thread's coordinates to
// physical pixels, let the compositor render that area into a frame, then copy the frame into the
// selected bitmap, clipped to its bounds. Handles and raster operation are checked before the
// size, so an empty copy succeeds only with valid arguments.
std::expected<void, SystemError> Desktop::bit_blt(DcHandle dest, std::int32_t dest_x, std::int32_t dest_y,
                                                  std::int32_t width, std::int32_t height, DcHandle src,
                                                  std::int32_t src_x, std::int32_t src_y, std::uint32_t raster_op) {
  std::lock_guard lock(mutex_);
  enter("bit_blt", false);
  ScreenModel& m = screen_model();
  if (m.take_failure("bit_blt")) return std::unexpected(access_denied());
  auto to = m.dcs.find(dest);
  auto from = m.dcs.find(src);
  // Only copies from the screen into a memory context are modelled.
  if (to == m.dcs.end() || from == m.dcs.end() || to->second.screen || !from->second.screen)
    return std::unexpected(invalid_handle());
  if ((raster_op & ~desktop::rop::CaptureBlt) != desktop::rop::SrcCopy) return std::unexpected(invalid_parameter());
  ScreenModel::Bitmap& target = m.bitmaps.at(to->second.selected);
  if (width <= 0 || height <= 0 || target.pixels.empty()) return {};

  // A thread that is not per-monitor aware names scaled coordinates: the screen it copies is
  // the physical one scaled by the monitor under the copy's origin.
  double scale = 1.0;
  // The first monitor containing the origin sets the scale for the whole copy, even if the area
  // reaches onto another one. An origin outside all monitors keeps 1.0.
  for (const auto& info : monitors_) {
    const Rect seen = to_thread(info.monitor);
    if (src_x >= seen.left && src_x < seen.right && src_y >= seen.top && src_y < seen.bottom) {
      scale = scale_for_thread(info.monitor);
      break;
    }
  }
  // Maps the centre of a pixel, so at scale 0.5 coordinate 10 becomes 10.5 / 0.5 = 21, and at 1.0
  // a coordinate maps to itself. Floor rather than truncation keeps this true left of zero, where
  // -1 must stay -1.
  auto physical = [scale](std::int64_t v) { return static_cast<std::int64_t>(std::floor((static_cast<double>(v) + 0.5) / scale)); };
  const std::int64_t left = physical(src_x);
  const std::int64_t top = physical(src_y);
  // Maps the last pixel included and adds one, so the area covers each pixel the loops below read.
  // At scale 0.5, origin 0 and width 100 give left 1 and right 200.
  const std::int64_t right = physical(std::int64_t{src_x} + width - 1) + 1;
  const std::int64_t bottom = physical(std::int64_t{src_y} + height - 1) + 1;
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  // Rect holds 32-bit values, so the 64-bit results must be checked before they are narrowed.
  if (left < kMin || top < kMin || right > kMax || bottom > kMax) return std::unexpected(invalid_parameter());
  const Rect area{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right),
                  static_cast<std::int32_t>(bottom)};
  std::vector<Rect> monitor_rects;
  for (const auto& info : monitors_) monitor_rects.push_back(info.monitor);
  std::vector<std::uint32_t> frame;
  Compositor::render(screen_layers(), monitor_rects, area, (raster_op & desktop::rop::CaptureBlt) != 0, frame);

  const std::int64_t frame_width = right - left;
  for (std::int32_t j = 0; j < height; ++j) {
    const std::int64_t y = std::int64_t{dest_y} + j;
    if (y < 0 || y >= target.height) continue;
    const std::int64_t fy = physical(std::int64_t{src_y} + j) - top;
    // In a bottom-up bitmap the top row is stored last: with height 1080, y = 0 is row 1079 in
    // memory.
    std::uint32_t* row = target.pixels.data() + (target.top_down ? y : target.height - 1 - y) * target.width;
    const std::uint32_t* source = frame.data() + fy * frame_width;
    for (std::int32_t i = 0; i < width; ++i) {
      const std::int64_t x = std::int64_t{dest_x} + i;
      if (x < 0 || x >= target.width) continue;
      // At scale 1.0 left equals src_x, so i is already the index. At 0.5 with origin 0, i = 0 and
      // 1 read frame columns 0 and 2, which skips every second physical pixel.
      row[x] = scale == 1.0 ? source[i] : source[physical(std::int64_t{src_x} + i) - left];
    }
  }
  return {};
}

bool Desktop::gdi_flush() {
  std::lock_guard lock(mutex_);
  enter("gdi_flush", false);
  // There is nothing to flush, since bit_blt has written its pixels by the time it returns; only a
  // scripted failure changes the result.
  return !screen_model().take_failure("gdi_flush");
}

bool Desktop::dwm_flush() {
  std::lock_guard lock(mutex_);
  enter("dwm_flush", false);
  ScreenModel& m = screen_model();
  if (m.take_failure("dwm_flush")) return false;
  const sys::Instant now = clock_.now();
  // Waiting for the next frame is modelled by moving the clock, so scripted actions due by then
  // run before the frame is marked as presented. A scripted failure returns earlier and leaves the
  // time unchanged.
  clock_.advance(Compositor::next_frame(now) - now);
  m.compositor.frame_presented();
  return true;
}

}  // namespace sim
