/*
 * Pins the BMP layout byte by byte, then checks that the header test accepts this layout and
 * refuses it once a field or the length is changed.
 */
#include "win/bmp.h"

#include <gtest/gtest.h>

namespace win {
namespace {

TEST(EncodeBmp, TopDownThirtyTwoBitLayout) {
  ScreenCapture c;
  c.width = 2;
  c.height = 1;
  c.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  // 62 is the file size, 54 header bytes plus 8 pixel bytes; the four 0xFF are the height -1.
  const std::vector<std::uint8_t> expected = {
      'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,       // file header
      40, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,      // size, width, -height
      1, 0, 32, 0, 0, 0, 0, 0, 8, 0, 0, 0,                  // planes, bits, BI_RGB, pixel bytes
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,       // resolutions and colours
      1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(encode_bmp(c), expected);
}

TEST(CheckBmp32, AcceptsOnlyTheUncompressedLayout) {
  ScreenCapture c;
  c.width = 3;
  c.height = 2;
  c.pixels.assign(3 * 2 * 4, 9);
  const auto good = encode_bmp(c);
  auto info = check_bmp32(good);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 3);
  EXPECT_EQ(info->height, -2);

  auto bottom_up = good;
  // Bytes 22 to 25 hold the height. This turns -2 into +2, the same number of rows in bottom-up
  // order.
  bottom_up[22] = 2;
  bottom_up[23] = bottom_up[24] = bottom_up[25] = 0;
  EXPECT_TRUE(check_bmp32(bottom_up));

  // Each case changes one byte of a valid file. 0xFD makes the height -3, which asks for 36 pixel
  // bytes where 24 exist; 0x80 sets the sign bit of the width.
  struct Case {
    const char* name;
    std::size_t offset;
    std::uint8_t value;
  } broken[] = {
      {"not BM", 0, 'X'},           {"pixel offset", 10, 58}, {"24 bits", 28, 24},
      {"compressed", 30, 1},        {"zero width", 18, 0},    {"negative width", 21, 0x80},
      {"more rows than bytes", 22, 0xFD},
  };
  for (const auto& b : broken) {
    auto bytes = good;
    bytes[b.offset] = b.value;
    EXPECT_FALSE(check_bmp32(bytes)) << b.name;
  }
  auto truncated = good;
  truncated.pop_back();
  EXPECT_FALSE(check_bmp32(truncated));
  EXPECT_FALSE(check_bmp32(std::vector<std::uint8_t>(good.begin(), good.begin() + 53)));
  // 3 * 2 pixels take 24 bytes, one more than allowed.
  EXPECT_FALSE(check_bmp32(good, 23)) << "over the pixel limit";
}

}  // namespace
}  // namespace win
