/*
 * Writes a capture as a 32-bit BMP and checks that given bytes have that same layout. Both
 * directions use the small helpers for little-endian numbers, so neither depends on the byte order
 * or alignment of the machine. encode_bmp takes the pixel size from the buffer, so width and
 * height must already agree with it; check_bmp32 compares the two and refuses a mismatch.
 */
#include "win/bmp.h"

#include <cstring>
#include <limits>

namespace win {
namespace {

void put16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
}

std::uint16_t get16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

}  // namespace

std::vector<std::uint8_t> encode_bmp(const ScreenCapture& capture) {
  const auto pixel_bytes = static_cast<std::uint32_t>(capture.pixels.size());
  // Zero-filled, so the header fields not written below (reserved, resolutions, colour counts) are
  // already right.
  std::vector<std::uint8_t> out(kBmpHeaderSize + capture.pixels.size(), 0);
  std::uint8_t* h = out.data();
  h[0] = 'B';
  h[1] = 'M';
  put32(h + 2, static_cast<std::uint32_t>(kBmpHeaderSize) + pixel_bytes);
  put32(h + 10, static_cast<std::uint32_t>(kBmpHeaderSize));
  put32(h + 14, 40);
  put32(h + 18, static_cast<std::uint32_t>(capture.width));
  // Widened before negating, because the lowest 32-bit value has no positive counterpart. A height
  // of 1 is stored as FF FF FF FF.
  put32(h + 22, static_cast<std::uint32_t>(-static_cast<std::int64_t>(capture.height)));
  put16(h + 26, 1);
  put16(h + 28, 32);
  put32(h + 30, 0);
  put32(h + 34, pixel_bytes);
  if (!capture.pixels.empty()) std::memcpy(h + kBmpHeaderSize, capture.pixels.data(), capture.pixels.size());
  return out;
}

std::uint64_t Bmp32Info::pixel_count() const {
  std::int64_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
  return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(rows);
}

std::optional<Bmp32Info> check_bmp32(std::span<const std::uint8_t> bmp, std::uint64_t max_pixel_bytes) {
  // The length test must come first: the reads below reach up to offset 33 without checking
  // bounds.
  if (bmp.size() < kBmpHeaderSize || bmp[0] != 'B' || bmp[1] != 'M') return std::nullopt;
  const std::uint8_t* h = bmp.data();
  if (get32(h + 10) != kBmpHeaderSize || get32(h + 14) != 40 || get16(h + 26) != 1 || get16(h + 28) != 32 ||
      get32(h + 30) != 0) {
    return std::nullopt;
  }
  Bmp32Info info;
  info.width = static_cast<std::int32_t>(get32(h + 18));
  info.height = static_cast<std::int32_t>(get32(h + 22));
  // The lowest 32-bit height is refused too, so a caller can negate the height of an accepted
  // header without overflow.
  if (info.width <= 0 || info.height == 0 || info.height == std::numeric_limits<std::int32_t>::min()) {
    return std::nullopt;
  }
  const std::uint64_t pixel_bytes = info.pixel_count() * 4;  // at most 2^31 * 2^31 * 4: no overflow
  // The length must match exactly, so both truncated files and trailing bytes are refused.
  if (pixel_bytes > max_pixel_bytes || bmp.size() != kBmpHeaderSize + pixel_bytes) return std::nullopt;
  return info;
}

}  // namespace win
