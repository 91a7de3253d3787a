/*
 * Builds synthetic two-colour captures, runs them through the crop and encode steps, and decodes
 * the resulting text back to pixels to check size and position. The colour boundary at a known
 * column shows where a crop began, which its size alone could not. Captures are placed at a fixed
 * screen offset of (100, 200), so field coordinates in the cases are screen coordinates and not
 * bitmap columns. Further cases damage one valid capture in a single way each, and the text limit
 * is tested directly on byte vectors without making a picture.
 */
#include "win/cloud_image.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <stb_image.h>

#include <limits>

namespace win {
namespace {

constexpr std::uint32_t kRed = 0xE02020;
constexpr std::uint32_t kBlue = 0x2020E0;

// A capture `width` × `height` whose columns left of `red_columns` are red and the rest blue.
std::vector<std::uint8_t> strip_bmp(int width, int height, int red_columns = 100) {
  ScreenCapture c{.width = width, .height = height};
  c.pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Columns 0 to 99 are red by default, so column 100 is the first blue one.
      const std::uint32_t rgb = x < red_columns ? kRed : kBlue;
      // The low byte of the colour constant is blue, so taking bytes from the low end upwards
      // yields blue, green, red, and then an opaque alpha.
      c.pixels.insert(c.pixels.end(), {static_cast<std::uint8_t>(rgb), static_cast<std::uint8_t>(rgb >> 8),
                                       static_cast<std::uint8_t>(rgb >> 16), 255});
    }
  return encode_bmp(c);
}

// A client area at (100, 200), `width` wide and 400 pixels higher than the capture.
CapturedBitmap bitmap(int width, int height, double field_x, double field_y, double field_width) {
  return {.bmp = strip_bmp(width, height),
          .origin_x = 100,
          .origin_y = 200,
          .width = static_cast<double>(width),
          .height = height + 400.0,
          .field_x = field_x,
          .field_y = field_y,
          .field_width = field_width,
          .field_height = 40};
}

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  // JPEG is lossy, so the test uses wide bounds instead of exact values: the red columns have
  // about 224 red and 32 blue, the blue ones the reverse.
  bool reddish(int x, int y) const {
    const std::uint8_t* p = &rgb[static_cast<std::size_t>((y * width + x) * 3)];
    return p[0] > 150 && p[2] < 100;
  }
};

Decoded decode(const std::string& base64) {
  // Decoded bytes are at most three quarters of the text's length, so a buffer as long as the text
  // is enough; length receives the real count.
  std::vector<std::uint8_t> jpeg(base64.size());
  std::size_t length = 0;
  EXPECT_EQ(sodium_base642bin(jpeg.data(), jpeg.size(), base64.data(), base64.size(), nullptr, &length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  Decoded d;
  int channels = 0;
  unsigned char* pixels =
      stbi_load_from_memory(jpeg.data(), static_cast<int>(length), &d.width, &d.height, &channels, 3);
  EXPECT_NE(pixels, nullptr) << "not a JPEG";
  // EXPECT_NE does not stop the function, so a failed decode must skip the copy and return an
  // empty picture.
  if (pixels != nullptr) {
    d.rgb.assign(pixels, pixels + static_cast<std::ptrdiff_t>(d.width) * d.height * 3);
    stbi_image_free(pixels);
  }
  return d;
}

TEST(CloudImageTest, CropsTheStripAboveTheField) {
  // Field from x 150 to 950 on the screen: columns 50 to 849 of the capture, 300 rows above it.
  auto text = prepare_cloud_image(bitmap(1000, 400, 150.4, 500.9, 800));
  ASSERT_TRUE(text);
  // The crop starts at capture column 51, so red ends at its column 48. The probes at 20 and 80
  // stay clear of the blurred edge.
  const Decoded d = decode(*text);
  EXPECT_EQ(d.width, 799);  // ceil(50.4) = 51 to floor(850.4) = 850
  EXPECT_EQ(d.height, 300);
  EXPECT_TRUE(d.reddish(20, 150)) << "column 71 of the capture";
  EXPECT_FALSE(d.reddish(80, 150)) << "column 131 of the capture";
}

TEST(CloudImageTest, EdgeCases) {
  struct Case {
    const char* what;
    CapturedBitmap input;
    std::optional<std::pair<int, int>> size;  // of the JPEG; nothing: no image
  };
  // Horizontally, a field at 1050 starts at capture column 950 and is cut at 1000, leaving 50
  // columns, one too few; at 1049 it leaves 51. Vertically, 249.9 - 200 floors to 49 rows and
  // fails, while 900 - 200 = 700 is clamped to the 400 rows captured.
  const std::vector<Case> cases{
      {"field 49.5 wide", bitmap(1000, 400, 150, 600, 49.5), {}},
      {"60 wide, 50 inside the capture", bitmap(1000, 400, 1050, 600, 60), {}},
      {"60 wide, 51 inside the capture", bitmap(1000, 400, 1049, 600, 60), {{51, 400}}},
      {"field top 49.9 below the capture's top", bitmap(1000, 400, 150, 249.9, 800), {}},
      {"field top 50 below the capture's top", bitmap(1000, 400, 150, 250, 800), {{800, 50}}},
      {"field below the captured rows", bitmap(1000, 400, 150, 900, 800), {{800, 400}}},
      {"field partly left of the window", bitmap(1000, 400, 70, 600, 300), {{270, 400}}},
      {"field right of the client area", bitmap(1000, 400, 1100, 600, 300), {}},
      {"3200 × 800 is scaled", bitmap(3200, 800, 100, 1000, 3200), {{1600, 400}}},
      {"1600 × 1600 is not", bitmap(1600, 1600, 100, 1800, 1600), {{1600, 1600}}},
      {"1601 × 100 is", bitmap(1601, 100, 100, 300, 1601), {{1600, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto text = prepare_cloud_image(c.input);
    // An assertion is needed here, since a mismatch would otherwise lead to dereferencing an empty
    // size below.
    ASSERT_EQ(text.has_value(), c.size.has_value());
    if (!text) continue;
    const Decoded d = decode(*text);
    EXPECT_EQ(std::pair(d.width, d.height), *c.size);
  }
  // The crop that starts left of the window starts at column 0: red comes first.
  const Decoded left = decode(*prepare_cloud_image(bitmap(1000, 400, 70, 600, 300)));
  // The field covers columns -30 to 269, clamped to 0 to 269, so the red part is 100 columns wide
  // in the crop.
  EXPECT_TRUE(left.reddish(60, 200));
  EXPECT_FALSE(left.reddish(150, 200));
}

TEST(CloudImageTest, MalformedInputGivesNothing) {
  struct Case {
    const char* what;
    void (*spoil)(CapturedBitmap&);
  };
  // The undamaged capture must be accepted first; otherwise the rejections below could have some
  // other cause than the damage.
  const CapturedBitmap good = bitmap(200, 100, 150, 400, 150);
  ASSERT_TRUE(prepare_cloud_image(good));
  // In a BMP header, bytes 22 to 25 hold the signed height, low byte first, and a positive value
  // means bottom-up rows. Byte 28 is the low byte of the bits per pixel.
  for (const Case& c : std::vector<Case>{
           {"one byte short", [](CapturedBitmap& b) { b.bmp.pop_back(); }},
           {"one byte over", [](CapturedBitmap& b) { b.bmp.push_back(0); }},
           {"bottom-up rows", [](CapturedBitmap& b) { b.bmp[25] = 0; b.bmp[24] = 0; b.bmp[23] = 0; b.bmp[22] = 100; }},
           {"not a BMP", [](CapturedBitmap& b) { b.bmp[0] = 'X'; }},
           {"24 bits per pixel", [](CapturedBitmap& b) { b.bmp[28] = 24; }},
           {"width differs from the bitmap's", [](CapturedBitmap& b) { b.width = 201; }},
           {"not a number", [](CapturedBitmap& b) { b.origin_y = std::numeric_limits<double>::quiet_NaN(); }},
           {"infinite field", [](CapturedBitmap& b) { b.field_height = std::numeric_limits<double>::infinity(); }},
           {"flat field", [](CapturedBitmap& b) { b.field_height = 0; }},
           {"empty", [](CapturedBitmap& b) { b.bmp.clear(); }},
       }) {
    SCOPED_TRACE(c.what);
    CapturedBitmap spoiled = good;
    c.spoil(spoiled);
    EXPECT_FALSE(prepare_cloud_image(spoiled));
  }
}

TEST(CloudImageTest, Base64TextAndItsLimit) {
  // These two bytes yield both characters in which the standard and URL-safe alphabets differ,
  // plus one padding sign.
  EXPECT_EQ(cloud_image_text(std::vector<std::uint8_t>{0xFB, 0xFF}), "+/8=");
  // 2,249,997 bytes are 749,999 full groups, hence 2,999,996 characters. Lengths grow in steps of
  // four, so this is the longest text accepted.
  EXPECT_EQ(cloud_image_text(std::vector<std::uint8_t>(2'249'997, 0x41))->size(), 2'999'996u);
  EXPECT_FALSE(cloud_image_text(std::vector<std::uint8_t>(2'250'000, 0x41))) << "3,000,000 characters";
}

TEST(CloudImageTest, HandOffGivesTheSameText) {
  // The hand-off receives a copy, so releasing its bytes leaves b usable for the other call.
  const CapturedBitmap b = bitmap(300, 120, 150, 400, 200);
  EXPECT_EQ(hand_off_bitmap(b), prepare_cloud_image(b));
}

}  // namespace
}  // namespace win
