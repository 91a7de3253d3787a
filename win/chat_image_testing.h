// Test and benchmark helper: draws a chat window strip (bubbles of the other side on the left,
// the user's on the right) with a real font, so the OCR engine can be run on known text.
// Header-only with a private copy of the font rasteriser, for test and bench executables only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/unicode.h"
#include "win/bmp.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

namespace win::testing {

inline constexpr const char* kChatFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Lines are drawn as given, without wrapping; the longest one sets the bubble's width.
struct Bubble {
  std::vector<std::string> lines;  // UTF-8
  bool mine = false;               // drawn against the right edge
};

// Text without a bubble (a window header, a composer's placeholder); `top` is its top edge.
struct Caption {
  int x = 0;
  int top = 0;
  std::string text;
};

// Sizes are in pixels. The height is fixed, not grown to fit, so bubbles that run past the bottom
// are clipped.
struct ChatLayout {
  int width = 900;
  int height = 300;
  float font_px = 22;
  int top = 16;  // first bubble's top
  int gap = 14;  // between bubbles
  std::vector<Caption> captions;
};

// Obtained from open, which reads the font once; paint can then be called repeatedly, each time
// with a fresh image. Text is placed by glyph advances alone, without kerning.
class ChatPainter {
 public:
  // Nothing when the font cannot be read.
  static std::optional<ChatPainter> open(const char* font_path = kChatFont) {
    std::ifstream in(font_path, std::ios::binary);
    if (!in) return std::nullopt;
    ChatPainter p;
    p.font_data_.assign(std::istreambuf_iterator<char>(in), {});
    // Fails when the bytes read are not a usable font, so open gives nothing in that case as well.
    if (!stbtt_InitFont(&p.font_, reinterpret_cast<const unsigned char*>(p.font_data_.data()), 0)) {
      return std::nullopt;
    }
    return p;
  }

  ScreenCapture paint(const std::vector<Bubble>& bubbles, const ChatLayout& layout) {
    ScreenCapture c;
    c.width = layout.width;
    c.height = layout.height;
    // 255 in every byte gives an opaque white background.
    c.pixels.assign(static_cast<std::size_t>(c.width * c.height * 4), 255);
    // stbtt_InitFont keeps a pointer into font_data_, which may have moved with this object.
    stbtt_InitFont(&font_, reinterpret_cast<const unsigned char*>(font_data_.data()), 0);
    const float scale = stbtt_ScaleForPixelHeight(&font_, layout.font_px);
    int ascent = 0, descent = 0, line_gap = 0;
    stbtt_GetFontVMetrics(&font_, &ascent, &descent, &line_gap);
    // The descent is negative in this font library, so subtracting it adds the part below the
    // baseline. Rounding up keeps lines from overlapping by a fraction of a pixel.
    const int line_height = static_cast<int>(std::ceil(static_cast<float>(ascent - descent + line_gap) * scale));
    const int pad = 10;
    int y = layout.top;
    for (const auto& bubble : bubbles) {
      int text_width = 0;
      for (const auto& line : bubble.lines) text_width = std::max(text_width, measure(line, scale));
      const int w = text_width + 2 * pad;
      const int h = static_cast<int>(bubble.lines.size()) * line_height + 2 * pad;
      // Both sides keep a margin of 20 pixels. With a width of 900 and text 200 wide, w is 220 and
      // the user's bubble starts at 900 - 20 - 220 = 660.
      const int x = bubble.mine ? layout.width - 20 - w : 20;
      fill(c, x, y, w, h, bubble.mine ? Rgb{0xd7, 0xf0, 0xff} : Rgb{0xec, 0xec, 0xec});
      // Glyphs are placed from the baseline, so the first line sits one scaled ascent below the
      // padding.
      int baseline = y + pad + static_cast<int>(std::round(static_cast<float>(ascent) * scale));
      for (const auto& line : bubble.lines) {
        draw(c, line, x + pad, baseline, scale);
        baseline += line_height;
      }
      y += h + layout.gap;
    }
    // Captions come after the bubbles, so where they overlap the caption's text lies on top.
    for (const auto& caption : layout.captions) {
      draw(c, caption.text, caption.x, caption.top + static_cast<int>(std::round(static_cast<float>(ascent) * scale)),
           scale);
    }
    return c;
  }

 private:
  struct Rgb {
    std::uint8_t r, g, b;
  };

  // Adds up the same advances that draw uses, so the bubble fits its text; the sum is rounded up
  // once at the end.
  int measure(const std::string& line, float scale) {
    float x = 0;
    for (char32_t cp : text::to_utf32(line)) {
      int advance = 0, lsb = 0;
      stbtt_GetCodepointHMetrics(&font_, static_cast<int>(cp), &advance, &lsb);
      x += static_cast<float>(advance) * scale;
    }
    return static_cast<int>(std::ceil(x));
  }

  static void fill(ScreenCapture& c, int x, int y, int w, int h, Rgb rgb) {
    // The loop bounds are clipped to the image, so a rectangle partly or wholly outside writes
    // nothing out of range.
    for (int row = std::max(0, y); row < std::min(c.height, y + h); ++row) {
      for (int col = std::max(0, x); col < std::min(c.width, x + w); ++col) {
        std::uint8_t* p = &c.pixels[static_cast<std::size_t>((row * c.width + col) * 4)];
        // The capture stores blue first, hence the reversed order.
        p[0] = rgb.b;
        p[1] = rgb.g;
        p[2] = rgb.r;
        p[3] = 255;
      }
    }
  }

  void draw(ScreenCapture& c, const std::string& line, int left, int baseline, float scale) {
    float x = static_cast<float>(left);
    for (char32_t cp : text::to_utf32(line)) {
      int advance = 0, lsb = 0;
      stbtt_GetCodepointHMetrics(&font_, static_cast<int>(cp), &advance, &lsb);
      int x0, y0, x1, y1;
      // The box is relative to the pen position on the baseline, with y growing downwards, so y0
      // is usually negative.
      stbtt_GetCodepointBitmapBox(&font_, static_cast<int>(cp), scale, scale, &x0, &y0, &x1, &y1);
      const int gw = x1 - x0, gh = y1 - y0;
      // A space has an empty box: nothing is drawn, but the pen still advances below.
      if (gw > 0 && gh > 0) {
        std::vector<unsigned char> glyph(static_cast<std::size_t>(gw * gh));
        stbtt_MakeCodepointBitmap(&font_, glyph.data(), gw, gh, gw, scale, scale, static_cast<int>(cp));
        // The pen stays a float and is rounded for each glyph separately, so rounding errors do
        // not add up along the line.
        const int ox = static_cast<int>(std::lround(x)) + x0, oy = baseline + y0;
        for (int gy = 0; gy < gh; ++gy) {
          for (int gx = 0; gx < gw; ++gx) {
            const int px = ox + gx, py = oy + gy;
            if (px < 0 || py < 0 || px >= c.width || py >= c.height) continue;
            const unsigned a = glyph[static_cast<std::size_t>(gy * gw + gx)];
            std::uint8_t* p = &c.pixels[static_cast<std::size_t>((py * c.width + px) * 4)];
            // The glyph value is coverage: 0 leaves the pixel, 255 makes it black, and 128 on
            // white gives 255 * 127 / 255 = 127. Alpha is not touched and stays 255.
            for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(p[k] * (255 - a) / 255);  // black text
          }
        }
      }
      x += static_cast<float>(advance) * scale;
    }
  }

  ChatPainter() = default;
  // Owns the bytes that font_ points into, so it must live as long as font_ is used and must not
  // change between stbtt_InitFont and the drawing.
  std::string font_data_;
  stbtt_fontinfo font_{};
};

}  // namespace win::testing
