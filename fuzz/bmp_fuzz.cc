// The header check every BMP passes before it is handed to the OCR engine or the cloud
// recognition, and the upscaling that follows it. Input: byte 0 picks the window's DPI, the rest
// is the file. A file the check accepts must be exactly as long as its header says; the upscaled
// image must pass the same check.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "win/bmp.h"
#include "win/ocr_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return -1;
  const std::uint32_t dpi = 48u + data[0];  // 48 to 303: both sides of the upscaling threshold
  std::span<const std::uint8_t> file(data + 1, size - 1);
  // A small pixel limit keeps every accepted image cheap to scale.
  constexpr std::uint64_t kMaxPixelBytes = 1 << 16;
  auto info = win::check_bmp32(file, kMaxPixelBytes);
  if (!info) return 0;
  if (file.size() != win::kBmpHeaderSize + info->pixel_count() * 4) __builtin_trap();

  auto scaled = win::upscale_for_ocr(std::vector<std::uint8_t>(file.begin(), file.end()), dpi);
  if (!win::check_bmp32(scaled.bmp, kMaxPixelBytes * 4)) __builtin_trap();
  return 0;
}
