// Screen pixels as a BMP file: the uncompressed 32-bit layout the OCR engine reads from its
// standard input, and the header check done before any BMP is handed on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace win {

// The pixels of one screen region: 4 bytes per pixel in the order blue, green, red, alpha;
// rows top-down without padding; pixels.size() == width * height * 4.
struct ScreenCapture {
  std::vector<std::uint8_t> pixels;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// A capture of a window's client area above its message input field, kept for the cloud
// recognition: the BMP (encode_bmp layout), the client origin on the screen, the client area's
// width and whole height (which may exceed the bitmap's), and the input field's rectangle.
struct CapturedBitmap {
  std::vector<std::uint8_t> bmp;
  double origin_x = 0;
  double origin_y = 0;
  double width = 0;
  double height = 0;
  double field_x = 0;
  double field_y = 0;
  double field_width = 0;
  double field_height = 0;
};

inline constexpr std::size_t kBmpHeaderSize = 54;

// A BMP file: 54-byte header (BITMAPINFOHEADER, BI_RGB, 32 bits per pixel, negative height so
// rows run top-down) followed by the pixels as captured, alpha included.
std::vector<std::uint8_t> encode_bmp(const ScreenCapture& capture);

// What the header of a checked 32-bit BMP says. `height` keeps its sign: negative is top-down.
struct Bmp32Info {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint64_t pixel_count() const;
};

// Accepts only the layout above (either row order): "BM", pixels at offset 54, a 40-byte info
// header, 32 bits per pixel, BI_RGB, a positive width, a non-zero height, at most
// `max_pixel_bytes` of pixels and a length of exactly 54 + 4 * width * |height|.
std::optional<Bmp32Info> check_bmp32(std::span<const std::uint8_t> bmp,
                                     std::uint64_t max_pixel_bytes = 134'217'728);

}  // namespace win
