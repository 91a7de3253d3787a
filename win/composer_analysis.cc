// Composer capture analysis: the strict word-table parser, the caret search and the judge.
#include "win/composer_analysis.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/text/unicode.h"
#include "win/agent_host.h"

namespace win {
namespace {

// The cap bounds the work and memory of the full-capture scans, which keep one flag per pixel.
constexpr std::int64_t kMaxJudgedPixels = 8'000'000;
// A channel this far from the background's makes a pixel "ink".
constexpr int kChannelDifference = 19;

// Empty parts are kept, so "a\t\tb" gives three fields and an empty text gives one empty part. The
// parts are views into text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// from_chars accepts a minus but no plus, so one plus is removed by hand. Without the second test
// "+-20" would then read as -20. The number must use up the whole text: "20.5" stops at the point
// and fails, and a value beyond 32 bits is refused as out of range.
std::optional<std::int32_t> parse_i32(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

// Follows the same sign and whole-text rules as parse_i32. from_chars also accepts "nan" and "inf"
// for a double, so a parsed value need not be finite; analyze_composer_capture checks that later.
std::optional<double> parse_decimal(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

struct Rgb {
  int b = 0, g = 0, r = 0;
};

// There is no bounds check: callers first pass well_formed and keep x and y inside the capture.
// The 64-bit coordinates also keep the index product from overflowing.
const std::uint8_t* pixel(const ScreenCapture& c, std::int64_t x, std::int64_t y) {
  return &c.pixels[static_cast<std::size_t>((y * c.width + x) * 4)];
}

// Histogram index of a pixel: 5 bits of each of blue, green and red.
std::size_t histogram_index(const std::uint8_t* p) { return (p[0] >> 3) | (p[1] >> 3) << 5 | (p[2] >> 3) << 10; }

// Spreads the three 5-bit parts of the index over separate bytes, blue lowest, before expanding
// them to a colour. Index 32767, the bucket of white, becomes 0x1F1F1F.
Rgb background_of(std::size_t index) {
  const std::uint32_t bucket = (index & 31) | ((index >> 5) & 31) << 8 | ((index >> 10) & 31) << 16;
  const std::uint32_t color = expand_color_bucket(bucket);
  return {static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF), static_cast<int>((color >> 16) & 0xFF)};
}

// One channel is enough. Against a background channel of 255, a value of 236 counts as ink and 237
// does not.
bool differs(const std::uint8_t* p, const Rgb& bg) {
  return std::abs(p[0] - bg.b) >= kChannelDifference || std::abs(p[1] - bg.g) >= kChannelDifference ||
         std::abs(p[2] - bg.r) >= kChannelDifference;
}

// The most frequent bucket and its count (the first of equal counts).
std::pair<std::size_t, std::int64_t> top_bucket(const std::vector<std::int64_t>& histogram) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < histogram.size(); ++i) {
    if (histogram[i] > histogram[best]) best = i;
  }
  return {best, histogram[best]};
}

// The product is formed in 64 bits so that large dimensions cannot wrap around the limit. The
// exact byte count matters because pixel() indexes without checking.
bool well_formed(const ScreenCapture& c) {
  if (c.width <= 0 || c.height <= 0) return false;
  const std::int64_t pixels = std::int64_t{c.width} * c.height;
  return pixels <= kMaxJudgedPixels && c.pixels.size() == static_cast<std::size_t>(pixels) * 4;
}

}  // namespace

std::expected<std::vector<OcrWord>, std::string> parse_ocr_words(std::string_view tsv) {
  auto lines = split(tsv, '\n');
  // A table that ends with a line break has no empty last row.
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  std::vector<OcrWord> words;
  // Row 0 is the header and is skipped unread. An empty text splits into one empty line, so it
  // yields no words and no error.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // The carriage return must go before the split, or it would stay in the last field and become
    // part of the word.
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto f = split(line, '\t');
    // The count is checked before the level, so an empty line inside the table, having one field,
    // fails it too.
    if (f.size() != 12) return std::unexpected("row " + std::to_string(i) + " has " + std::to_string(f.size()) + " fields");
    // Rows of other levels and blank words are dropped before their numbers are parsed, so
    // unreadable numbers there do no harm.
    if (f[0] != "5" || text::is_blank(f[11])) continue;
    const auto confidence = parse_decimal(f[10]);
    const auto left = parse_i32(f[6]), top = parse_i32(f[7]), width = parse_i32(f[8]), height = parse_i32(f[9]);
    if (!confidence || !left || !top || !width || !height) {
      return std::unexpected("row " + std::to_string(i) + " has a malformed number");
    }
    words.push_back({std::string(f[11]), *left, *top, *width, *height, static_cast<float>(*confidence / 100)});
  }
  return words;
}

// Finds the background colour, collects the ink in a narrow band left of the first word, and
// accepts it if its bounding box has the shape of a bar. Words may come from any caller here, so
// the band is computed in 64 bits and clipped to the capture.
std::optional<CaretRect> find_text_caret(const ScreenCapture& capture, const std::vector<OcrWord>& words) {
  if (words.empty() || !well_formed(capture)) return std::nullopt;
  const OcrWord& word = words.front();
  if (word.left < 1 || word.left > 48 || word.height < 8 || word.height > 56) return std::nullopt;

  std::vector<std::int64_t> histogram(32768, 0);
  for (std::int64_t y = 0; y < capture.height; ++y) {
    for (std::int64_t x = 0; x < capture.width; ++x) ++histogram[histogram_index(pixel(capture, x, y))];
  }
  const auto [bucket, count] = top_bucket(histogram);
  // A colour that fills less than half of the capture is no reliable background to compare
  // against.
  if (2 * count < std::int64_t{capture.width} * capture.height) return std::nullopt;
  const Rgb bg = background_of(bucket);

  const std::int64_t top = word.top, bottom = std::int64_t{word.top} + word.height;
  // For a word at left 20, top 12 and height 16 the band is rows 8 to 31 and columns 8 to 18.
  // Column 19 stays out: it touches the word and may hold the edge of a letter.
  const std::int64_t row_begin = std::max<std::int64_t>(0, top - 4);
  const std::int64_t row_end = std::min<std::int64_t>(capture.height, bottom + 4);
  const std::int64_t col_begin = std::max<std::int64_t>(0, std::int64_t{word.left} - 12);
  const std::int64_t col_end = std::min<std::int64_t>(capture.width, std::int64_t{word.left} - 1);
  std::int64_t x0 = std::numeric_limits<std::int64_t>::max(), x1 = -1;
  std::int64_t y0 = std::numeric_limits<std::int64_t>::max(), y1 = -1;
  // The clipped range can be negative when the word lies outside the capture, hence the lower
  // bound of 0.
  std::vector<bool> row_marked(static_cast<std::size_t>(std::max<std::int64_t>(0, row_end - row_begin)), false);
  for (std::int64_t y = row_begin; y < row_end; ++y) {
    for (std::int64_t x = col_begin; x < col_end; ++x) {
      if (!differs(pixel(capture, x, y), bg)) continue;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
      row_marked[static_cast<std::size_t>(y - row_begin)] = true;
    }
  }
  if (x1 < 0) return std::nullopt;
  const std::int64_t width = x1 - x0 + 1, height = y1 - y0 + 1;
  // For that word the bar must start at row 15 or above and reach at least row 24, so it spans
  // nearly the height of the text. Ink of a wider shape, such as a stray letter, is refused.
  if (y0 > top + 3 || width > 3 || height < 8 || height > 64 || y1 + 1 < bottom - 3) return std::nullopt;
  for (std::int64_t y = y0; y <= y1; ++y) {
    if (!row_marked[static_cast<std::size_t>(y - row_begin)]) return std::nullopt;  // a broken bar
  }
  return CaretRect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::int32_t>(width),
                   static_cast<std::int32_t>(height)};
}

ComposerVerdict analyze_composer_capture(std::string_view placeholder, const ScreenCapture& capture,
                                         const std::vector<OcrWord>& words) {
  using enum ComposerVerdict;
  if (!is_agent_placeholder(placeholder)) return Undecided;
  if (!well_formed(capture)) return Undecided;

  std::string joined;
  for (const auto& word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word.text;
  }
  joined = normalize_spaces(joined);
  if (joined.empty()) return Undecided;
  // The text is compared before confidence and geometry, so a misread letter gives Different even
  // when its word has a low confidence. Both sides are normalised, so spacing alone makes no
  // difference.
  if (joined != normalize_spaces(placeholder)) return Different;

  const std::int64_t W = capture.width, H = capture.height;
  for (const auto& w : words) {
    // NaN passes both range comparisons, which is why it needs its own test.
    if (!std::isfinite(w.confidence) || w.confidence < 0.5f || w.confidence > 1.0f) return Undecided;
    if (w.width <= 0 || w.height <= 0 || w.left < 0 || w.top < 0) return Undecided;
    // The ink search at the end reads the word boxes without clipping, so a box reaching past the
    // capture must be turned away here.
    if (std::int64_t{w.left} + w.width > W || std::int64_t{w.top} + w.height > H) return Undecided;
  }

  // Pixels that belong to a word (with a one-pixel margin) or to the caret are not background.
  std::vector<bool> excluded(static_cast<std::size_t>(W * H), false);
  auto exclude = [&](std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {  // inclusive
    for (std::int64_t y = std::max<std::int64_t>(0, y0); y <= std::min(H - 1, y1); ++y) {
      for (std::int64_t x = std::max<std::int64_t>(0, x0); x <= std::min(W - 1, x1); ++x) {
        excluded[static_cast<std::size_t>(y * W + x)] = true;
      }
    }
  };
  for (const auto& w : words) {
    // The bounds are inclusive, so left + width is already one column past the word: left 20 and
    // width 30 exclude columns 19 to 50.
    exclude(std::int64_t{w.left} - 1, std::int64_t{w.top} - 1, std::int64_t{w.left} + w.width,
            std::int64_t{w.top} + w.height);
  }
  // Without this a caret of 1 × 20 pixels would count as 20 stray marks and spoil the verdict.
  if (auto caret = find_text_caret(capture, words)) {
    exclude(caret->x, caret->y, std::int64_t{caret->x} + caret->width - 1, std::int64_t{caret->y} + caret->height - 1);
  }

  std::vector<std::int64_t> histogram(32768, 0);
  std::int64_t counted = 0;
  for (std::int64_t y = 0; y < H; ++y) {
    for (std::int64_t x = 0; x < W; ++x) {
      if (excluded[static_cast<std::size_t>(y * W + x)]) continue;
      const std::uint8_t* p = pixel(capture, x, y);
      // A pixel that is not nearly opaque has no dependable colour of its own.
      if (p[3] < 250) return Undecided;
      ++histogram[histogram_index(p)];
      ++counted;
    }
  }
  // Too few pixels outside the words, or less than half of the capture, say too little about the
  // background.
  if (counted < 50 || 2 * counted < W * H) return Undecided;
  const auto [bucket, count] = top_bucket(histogram);
  // The main colour must hold at least 80 percent of the counted pixels, in integers: 800 of 1,000
  // pass, 799 do not.
  if (count * 100 < counted * 80) return Undecided;
  const Rgb bg = background_of(bucket);

  int marks = 0;
  for (std::int64_t y = 0; y < H; ++y) {
    for (std::int64_t x = 0; x < W; ++x) {
      if (excluded[static_cast<std::size_t>(y * W + x)] || !differs(pixel(capture, x, y), bg)) continue;
      // Up to four stray pixels are tolerated. The fifth suggests text that the engine did not
      // report, so the scan can stop there.
      if (++marks == 5) return Undecided;
    }
  }

  // A box without a single ink pixel means that the words do not belong to this picture.
  for (const auto& w : words) {
    bool ink = false;
    for (std::int64_t y = w.top; y < std::int64_t{w.top} + w.height && !ink; ++y) {
      for (std::int64_t x = w.left; x < std::int64_t{w.left} + w.width && !ink; ++x) {
        ink = differs(pixel(capture, x, y), bg);
      }
    }
    if (!ink) return Undecided;
  }
  return PlaceholderOnly;
}

// The table's boxes are applied to capture as they are, so they must be in its pixels, whatever
// bitmap the engine was given.
ComposerVerdict ocr_composer_capture(const ScreenCapture& capture, const std::vector<std::uint8_t>& ocr_bmp,
                                     std::string_view placeholder, const std::optional<OcrEngine>& engine,
                                     sys::Clock& clock) {
  if (!engine) return ComposerVerdict::Undecided;
  auto tsv = run_tesseract(ocr_bmp, *engine, "eng+rus", clock);
  if (!tsv) return ComposerVerdict::Undecided;
  auto words = parse_ocr_words(*tsv);
  if (!words) return ComposerVerdict::Undecided;
  return analyze_composer_capture(placeholder, capture, *words);
}

ComposerVerdict ocr_composer_capture(const ScreenCapture& capture, const std::vector<std::uint8_t>& ocr_bmp,
                                     std::string_view placeholder) {
  return ocr_composer_capture(capture, ocr_bmp, placeholder, locate_ocr_engine());
}

// The input is taken by value, so the thread owns all it reads. A verdict is posted on both paths,
// together with the request it answers.
void run_composer_ocr(ComposerOcrInput input) {
  const ComposerVerdict verdict =
      input.capture ? ocr_composer_capture(input.capture->capture, input.capture->ocr_bmp, input.placeholder)
                    : ComposerVerdict::Undecided;
  post_composer_result(input.request, verdict);
}

}  // namespace win
