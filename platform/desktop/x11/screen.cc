// Screen copies: contexts and bitmaps live in this process; the block copy reads the root
// window's pixels (through shared memory when the server offers it).
#include "platform/desktop/x11/x11_desktop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <thread>

#include "platform/desktop/x11/connection.h"

namespace desktop::x11 {
namespace {

using namespace std::chrono_literals;

// Without a compositor a window that was hidden is gone from the screen once the server has
// handled it, but what lay under it is drawn by its own client a moment later.
constexpr auto kFrame = 20ms;

// bit_blt puts these codes in the SystemError it returns: the first for a request it does not
// support or a screen it could not read, the second for a context or bitmap it cannot use.
constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kInvalidHandle = 6;

// The image's pixels into 32-bit blue-green-red-unused at `out`, one row of `width` at a time.
void convert_rows(XImage* image, std::int32_t width, std::int32_t height,
                  const std::function<std::uint8_t*(std::int32_t row)>& out) {
  // On a little-endian image these masks put blue in byte 0, green in byte 1 and red in byte 2,
  // which is the output order already, so the bytes are copied without a call to XGetPixel per
  // pixel.
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
                      image->green_mask == 0x00FF00 && image->blue_mask == 0x0000FF;
  // Counts the zero bits below a channel mask: 0xF800 gives 11. An empty mask gives 0, since
  // without that test the loop would not end.
  auto shift_of = [](unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
      mask >>= 1;
      ++shift;
    }
    return shift;
  };
  // Stretches a channel of any width to 0..255. With mask 0xF800 and shift 11 the largest value is
  // 31, so 31 becomes 255 and 16 becomes 16 * 255 / 31 = 131. The test for 0 avoids dividing by
  // zero on an empty mask.
  auto scale = [](unsigned long value, unsigned long mask, int shift) -> std::uint8_t {
    const unsigned long max = mask >> shift;
    return max == 0 ? std::uint8_t{0} : static_cast<std::uint8_t>(((value & mask) >> shift) * 255 / max);
  };
  const int rs = shift_of(image->red_mask), gs = shift_of(image->green_mask), bs = shift_of(image->blue_mask);
  for (std::int32_t y = 0; y < height; ++y) {
    std::uint8_t* row = out(y);
    if (direct) {
      // Rows are found through bytes_per_line, which may include padding after the last pixel.
      const auto* src = reinterpret_cast<const std::uint8_t*>(image->data + y * image->bytes_per_line);
      for (std::int32_t x = 0; x < width; ++x) {
        row[x * 4 + 0] = src[x * 4 + 0];
        row[x * 4 + 1] = src[x * 4 + 1];
        row[x * 4 + 2] = src[x * 4 + 2];
        row[x * 4 + 3] = 0;
      }
      continue;
    }
    for (std::int32_t x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      row[x * 4 + 0] = scale(pixel, image->blue_mask, bs);
      row[x * 4 + 1] = scale(pixel, image->green_mask, gs);
      row[x * 4 + 2] = scale(pixel, image->red_mask, rs);
      row[x * 4 + 3] = 0;
    }
  }
}

}  // namespace

// A context is just an entry in dcs_; the server is not asked for anything. Contexts and bitmaps
// draw their numbers from the same counter, so a bitmap handle does not match a context.
DcHandle X11Desktop::get_screen_dc() {
  std::lock_guard lock(gdi_mutex_);
  const DcHandle dc = next_gdi_++;
  dcs_[dc] = Dc{true, 0};
  return dc;
}

bool X11Desktop::release_screen_dc(DcHandle dc) {
  std::lock_guard lock(gdi_mutex_);
  auto it = dcs_.find(dc);
  if (it == dcs_.end() || !it->second.screen) return false;
  dcs_.erase(it);
  return true;
}

// A context of 0 is accepted as "no model". The new one starts with a 1 by 1 bitmap of its own,
// already marked as selected, so select_bitmap has a previous handle to return and delete_bitmap
// refuses the default one while it is in use.
DcHandle X11Desktop::create_compatible_dc(DcHandle dc) {
  std::lock_guard lock(gdi_mutex_);
  if (dc != 0 && !dcs_.contains(dc)) return 0;
  const DcHandle memory = next_gdi_++;
  const BitmapHandle stock = next_gdi_++;
  bitmaps_[stock] = Bitmap{1, 1, std::vector<std::uint8_t>(4), memory};
  dcs_[memory] = Dc{false, stock};
  return memory;
}

bool X11Desktop::delete_dc(DcHandle dc) {
  std::lock_guard lock(gdi_mutex_);
  auto it = dcs_.find(dc);
  if (it == dcs_.end() || it->second.screen) return false;
  // The bitmap still selected is let go; the default one dies with its context.
  if (auto bitmap = bitmaps_.find(it->second.bitmap); bitmap != bitmaps_.end()) {
    if (bitmap->second.width == 1 && bitmap->second.height == 1 && bitmap->second.selected_in == dc &&
        bitmap->second.pixels.size() == 4) {
      bitmaps_.erase(bitmap);
    } else {
      // With the mark cleared, delete_bitmap accepts the bitmap and another context may select it.
      bitmap->second.selected_in = 0;
    }
  }
  dcs_.erase(it);
  return true;
}

// Takes uncompressed 32-bit bitmaps. A negative height means that the top row is stored first, and
// the sign is kept for copy_screen. The returned pointer leads straight into the bitmap's pixel
// vector, so it is good until delete_bitmap erases the entry; resizing that vector would break it.
std::optional<DibSection> X11Desktop::create_dib_section(DcHandle dc, const BitmapInfoHeader& header, DibColors) {
  if (header.bit_count != 32 || header.compression != 0 || header.width <= 0 || header.height == 0) return std::nullopt;
  // Widened before the sign is changed, because the most negative 32-bit height has no positive
  // counterpart in 32 bits.
  const std::int64_t rows = header.height < 0 ? -static_cast<std::int64_t>(header.height) : header.height;
  const std::int64_t bytes = static_cast<std::int64_t>(header.width) * rows * 4;
  if (bytes > (std::int64_t{1} << 31)) return std::nullopt;
  std::lock_guard lock(gdi_mutex_);
  if (dc != 0 && !dcs_.contains(dc)) return std::nullopt;
  const BitmapHandle handle = next_gdi_++;
  Bitmap& bitmap = bitmaps_[handle];
  bitmap.width = header.width;
  bitmap.height = header.height;
  bitmap.pixels.assign(static_cast<std::size_t>(bytes), 0);
  return DibSection{handle, bitmap.pixels.data()};
}

// A bitmap can be selected in one context at a time. The old mark is cleared before the new one is
// set, so selecting the bitmap that is already there leaves it marked and returns its own handle.
BitmapHandle X11Desktop::select_bitmap(DcHandle dc, BitmapHandle bitmap) {
  std::lock_guard lock(gdi_mutex_);
  auto context = dcs_.find(dc);
  auto selected = bitmaps_.find(bitmap);
  if (context == dcs_.end() || context->second.screen || selected == bitmaps_.end()) return 0;
  if (selected->second.selected_in != 0 && selected->second.selected_in != dc) return 0;
  const BitmapHandle previous = context->second.bitmap;
  if (auto old = bitmaps_.find(previous); old != bitmaps_.end()) old->second.selected_in = 0;
  selected->second.selected_in = dc;
  context->second.bitmap = bitmap;
  return previous;
}

// A selected bitmap is refused: select another in its place or delete its context first.
bool X11Desktop::delete_bitmap(BitmapHandle bitmap) {
  std::lock_guard lock(gdi_mutex_);
  auto it = bitmaps_.find(bitmap);
  if (it == bitmaps_.end() || it->second.selected_in != 0) return false;
  bitmaps_.erase(it);
  return true;
}

std::expected<void, SystemError> X11Desktop::bit_blt(DcHandle dest, std::int32_t dest_x, std::int32_t dest_y,
                                                     std::int32_t width, std::int32_t height, DcHandle src,
                                                     std::int32_t src_x, std::int32_t src_y, std::uint32_t raster_op) {
  // The CaptureBlt bit is masked out before the comparison, so it is accepted but changes nothing;
  // what remains must be a plain copy.
  if ((raster_op & ~rop::CaptureBlt) != rop::SrcCopy || width <= 0 || height <= 0) {
    return std::unexpected(SystemError{kInvalidParameter, "The parameter is incorrect."});
  }
  // Held through the whole copy so that the bitmap cannot be deleted while it is written.
  // copy_screen takes the connection's mutex inside it, so code that needs both must take them in
  // this order.
  std::lock_guard lock(gdi_mutex_);
  auto target = dcs_.find(dest);
  auto source = dcs_.find(src);
  if (target == dcs_.end() || source == dcs_.end() || target->second.screen || !source->second.screen) {
    return std::unexpected(SystemError{kInvalidHandle, "The handle is invalid."});
  }
  auto bitmap = bitmaps_.find(target->second.bitmap);
  if (bitmap == bitmaps_.end()) return std::unexpected(SystemError{kInvalidHandle, "The handle is invalid."});
  if (copy_screen(bitmap->second, dest_x, dest_y, width, height, src_x, src_y) != 0) {
    return std::unexpected(SystemError{kInvalidParameter, "The screen could not be read."});
  }
  return {};
}

std::uint32_t X11Desktop::copy_screen(Bitmap& dest, std::int32_t dest_x, std::int32_t dest_y, std::int32_t width,
                                      std::int32_t height, std::int32_t src_x, std::int32_t src_y) {
  const std::int32_t rows = dest.height < 0 ? -dest.height : dest.height;
  std::lock_guard lock(x_->mutex);
  Display* d = x_->display;
  const std::int32_t screen_w = DisplayWidth(d, x_->screen), screen_h = DisplayHeight(d, x_->screen);
  // The part of the request that lies on the screen and in the bitmap; the rest stays black.
  std::int32_t x0 = std::max({src_x, 0, src_x - dest_x}), y0 = std::max({src_y, 0, src_y - dest_y});
  // With src_x -100, width 300, dest_x 0 and a bitmap 200 wide, x0 is 0 and x1 is min(200, screen
  // width, 100) = 100: screen columns 0 to 99 go to bitmap columns 100 to 199.
  std::int32_t x1 = std::min({src_x + width, screen_w, src_x - dest_x + dest.width});
  std::int32_t y1 = std::min({src_y + height, screen_h, src_y - dest_y + rows});
  // The target rectangle is cleared before the screen is read, so old pixels do not show through
  // where the screen has none. Pixels outside the rectangle keep their content.
  for (std::int32_t y = 0; y < height; ++y) {
    const std::int32_t row = dest_y + y;
    if (row < 0 || row >= rows) continue;
    // A positive height stores the bottom row first: of 4 rows, row 0 is stored as row 3.
    const std::int32_t stored = dest.height < 0 ? row : rows - 1 - row;
    const std::int32_t from = std::max(dest_x, 0), to = std::min(dest_x + width, dest.width);
    if (to > from) {
      const auto at = (static_cast<std::size_t>(stored) * static_cast<std::size_t>(dest.width) + static_cast<std::size_t>(from)) * 4;
      std::memset(&dest.pixels[at], 0, static_cast<std::size_t>(to - from) * 4);
    }
  }
  // A request wholly off the screen or the bitmap counts as done, with its area black.
  if (x1 <= x0 || y1 <= y0) return 0;
  const std::int32_t w = x1 - x0, h = y1 - y0;

  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool shared = false;
  if (x_->has_shm) {
    image = XShmCreateImage(d, DefaultVisual(d, x_->screen), static_cast<unsigned>(DefaultDepth(d, x_->screen)), ZPixmap, nullptr, &shm,
                            static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (image != nullptr) {
      // The size comes from bytes_per_line, which is known once XShmCreateImage has laid out the
      // image and may exceed the bare pixel width.
      shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(h), IPC_CREAT | 0600);
      if (shm.shmid >= 0) {
        shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
        shm.readOnly = False;
        // Marked for removal at once: it goes away with the last detach, even if we crash.
        shmctl(shm.shmid, IPC_RMID, nullptr);
        // The server attaches after the removal mark, which Linux permits while our own attachment
        // keeps the segment alive. If any step fails, the copy goes through XGetImage below.
        shared = shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &shm) &&
                 XShmGetImage(d, x_->root, image, x0, y0, AllPlanes);
        if (!shared && shm.shmaddr != reinterpret_cast<char*>(-1)) {
          XSync(d, False);
          shmdt(shm.shmaddr);
        }
      }
      if (!shared) {
        // The pixel pointer is dropped before the image is destroyed: that memory belongs to the
        // segment, not to the image.
        image->data = nullptr;
        XDestroyImage(image);
        image = nullptr;
      }
    }
  }
  if (image == nullptr) image = XGetImage(d, x_->root, x0, y0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (image == nullptr) return 1;
  // Image row 0 is screen row y0. With src_y -10 and dest_y 5, y0 is 0 and the row lands in bitmap
  // row 15. The clipping above keeps these indexes, and the w pixels written from each of them,
  // inside the bitmap.
  convert_rows(image, w, h, [&](std::int32_t y) {
    const std::int32_t row = dest_y + (y0 - src_y) + y;
    const std::int32_t stored = dest.height < 0 ? row : rows - 1 - row;
    return &dest.pixels[(static_cast<std::size_t>(stored) * static_cast<std::size_t>(dest.width) +
                         static_cast<std::size_t>(dest_x + (x0 - src_x))) * 4];
  });
  // The pixels must be converted by now. The sync makes sure the server has let go of the segment
  // before this process detaches it.
  if (shared) {
    XShmDetach(d, &shm);
    XSync(d, False);
    shmdt(shm.shmaddr);
    image->data = nullptr;
  }
  XDestroyImage(image);
  return 0;
}

// Nothing is ever pending, since bit_blt has written the pixels by the time it returns.
bool X11Desktop::gdi_flush() { return true; }

bool X11Desktop::dwm_flush() {
  {
    // The lock ends with this block, so other threads can use the connection during the sleep.
    std::lock_guard lock(x_->mutex);
    XSync(x_->display, False);
  }
  std::this_thread::sleep_for(kFrame);
  return true;
}

}  // namespace desktop::x11
