// The screen as pixels: device contexts of the whole screen and in memory, device-independent
// bitmaps with 32-bit pixels the caller can read, the block copy from the screen (optionally with
// layered windows), the flush of batched drawing, and waiting for the compositor's next frame.
//
// What the screen shows is composed by the desktop's compositor from the visible top-level
// windows in z-order. A change of a window's visibility reaches the screen with the next composed
// frame, not at once: `dwm_flush` waits for that frame, so hiding a window and copying the screen
// right away may still show the window. Layered windows (overlays with per-pixel transparency)
// are part of a copy only when it asks for `rop::CaptureBlt`.
//
// Coordinates follow the calling thread's DPI awareness (dpi.h): a per-monitor aware thread
// copies physical pixels one to one; another thread names scaled coordinates and gets the
// screen scaled to them.
//
// Ownership: a screen context from `get_screen_dc` goes back with `release_screen_dc`; a memory
// context from `create_compatible_dc` is deleted with `delete_dc` after the bitmap it was created
// with is selected back into it; a bitmap is deleted with `delete_bitmap` once no context holds
// it selected (deleting a selected bitmap fails). Pixel memory of a section is valid until the
// section is deleted.
//
// Thread-safety: any thread may call; a context is used by the thread that made it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "platform/desktop/clipboard.h"  // SystemError
#include "platform/desktop/types.h"

namespace desktop {

// A device context; 0 means "none".
using DcHandle = std::uintptr_t;
// A bitmap object; 0 means "none".
using BitmapHandle = std::uintptr_t;

// Raster operations of the block copy.
namespace rop {
inline constexpr std::uint32_t SrcCopy = 0x00CC0020;
// Include layered windows in the copy.
inline constexpr std::uint32_t CaptureBlt = 0x40000000;
}  // namespace rop

// The header that describes a device-independent bitmap; a negative height means rows run
// top-down. Only uncompressed (compression 0) 32-bit bitmaps are asked for by the program.
struct BitmapInfoHeader {
  std::uint32_t size = 40;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t planes = 1;
  std::uint16_t bit_count = 32;
  std::uint32_t compression = 0;  // BI_RGB
  std::uint32_t size_image = 0;
  std::int32_t x_pels_per_meter = 0;
  std::int32_t y_pels_per_meter = 0;
  std::uint32_t colors_used = 0;
  std::uint32_t colors_important = 0;
};

// How the colour table of a bitmap is read: RGB values (the only use here) or palette indices.
enum class DibColors { Rgb, Palette };

struct DibSection {
  BitmapHandle bitmap = 0;
  // The pixels, rows as the header's height orders them, each row width * 4 bytes (blue, green,
  // red, unused). May be null: the section exists but has no pixel memory to read.
  std::uint8_t* pixels = nullptr;
};

class Screen {
 public:
  virtual ~Screen() = default;

  // A context of the whole screen (all monitors); 0 on failure.
  virtual DcHandle get_screen_dc() = 0;
  virtual bool release_screen_dc(DcHandle dc) = 0;
  // A memory context compatible with `dc`, holding a 1 × 1 default bitmap; 0 on failure.
  virtual DcHandle create_compatible_dc(DcHandle dc) = 0;
  virtual bool delete_dc(DcHandle dc) = 0;
  // A bitmap whose pixels the caller reads directly; nothing on failure.
  virtual std::optional<DibSection> create_dib_section(DcHandle dc, const BitmapInfoHeader& header,
                                                       DibColors colors) = 0;
  // Selects `bitmap` into the memory context `dc` and returns the bitmap it held; 0 on failure.
  virtual BitmapHandle select_bitmap(DcHandle dc, BitmapHandle bitmap) = 0;
  virtual bool delete_bitmap(BitmapHandle bitmap) = 0;
  // Copies width × height pixels from (src_x, src_y) of `src` to (dest_x, dest_y) of `dest`
  // with the raster operation `raster_op` (rop::SrcCopy, optionally | rop::CaptureBlt).
  virtual std::expected<void, SystemError> bit_blt(DcHandle dest, std::int32_t dest_x, std::int32_t dest_y,
                                                   std::int32_t width, std::int32_t height, DcHandle src,
                                                   std::int32_t src_x, std::int32_t src_y,
                                                   std::uint32_t raster_op) = 0;
  // Completes the calling thread's batched drawing; false when it failed.
  virtual bool gdi_flush() = 0;
  // Waits until the compositor has presented its next frame; false when it failed (for example,
  // composition is off).
  virtual bool dwm_flush() = 0;
};

}  // namespace desktop
