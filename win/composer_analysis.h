// Judging a screen capture of an agent host's empty composer: is it exactly the host's
// placeholder on a plain background (only then may suggestions appear there), some other text,
// or too doubtful to say. The capture is read with the OCR engine and checked pixel by pixel
// around the recognised words, so that text the engine missed (a grey prediction of the host)
// still counts against the placeholder.
//
// Thread-safety: pure functions, except run_composer_ocr, which runs the engine and posts to
// the inline runtime; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/bmp.h"
#include "win/composer_request.h"
#include "win/ocr_image.h"
#include "win/screen_capture.h"

namespace win {

// One word of the engine's table, in pixels of the capture.
struct OcrWord {
  std::string text;  // untrimmed
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  float confidence = 0;  // the engine's value / 100
  friend bool operator==(const OcrWord&, const OcrWord&) = default;
};

struct CaretRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const CaretRect&, const CaretRect&) = default;
};

// What the capture job hands to the recognition thread.
struct ComposerOcrInput {
  std::string placeholder;  // the agent placeholder the field snapshot saw, or ""
  ComposerRequest request;
  std::optional<ComposerCapture> capture;  // nothing when the job captured nothing
};

// Strict reading of the engine's word table: a row with a number of fields other than 12, or a
// number that does not parse, fails the whole table (a torn or foreign output is not judged).
std::expected<std::vector<OcrWord>, std::string> parse_ocr_words(std::string_view tsv);

// The blinking text cursor standing just left of the first word, if one is there.
std::optional<CaretRect> find_text_caret(const ScreenCapture& capture, const std::vector<OcrWord>& words);

ComposerVerdict analyze_composer_capture(std::string_view placeholder, const ScreenCapture& capture,
                                         const std::vector<OcrWord>& words);

// Runs the engine ("eng+rus") on the bitmap and judges the words; Undecided when there is no
// engine, it fails, or its table does not parse.
ComposerVerdict ocr_composer_capture(const ScreenCapture& capture, const std::vector<std::uint8_t>& ocr_bmp,
                                     std::string_view placeholder, const std::optional<OcrEngine>& engine,
                                     sys::Clock& clock = sys::real_clock());
// The same with the engine beside the program (or the system's).
ComposerVerdict ocr_composer_capture(const ScreenCapture& capture, const std::vector<std::uint8_t>& ocr_bmp,
                                     std::string_view placeholder);

// Thread body: the verdict (Undecided without a capture), posted to the inline runtime.
void run_composer_ocr(ComposerOcrInput input);

}  // namespace win
