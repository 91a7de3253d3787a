// The OCR engine's word table (TSV on its standard output), through both readers: the lenient
// one of the screen reading (lines, then messages, then the transcript) and the strict one of
// the composer check, whose words then index into a captured image.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "win/composer_analysis.h"
#include "win/ocr_image.h"
#include "win/screen.h"

namespace {

// A small capture with a caret-like dark bar, so that word positions reach real pixels.
const win::ScreenCapture& capture() {
  static const win::ScreenCapture image = [] {
    win::ScreenCapture c;
    c.width = 96;
    c.height = 32;
    c.pixels.assign(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) * 4, 0xff);
    for (std::size_t y = 8; y < 24; ++y) {
      for (std::size_t b = 0; b < 3; ++b) c.pixels[(y * 96 + 10) * 4 + b] = 0x10;
    }
    return c;
  }();
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view tsv(reinterpret_cast<const char*>(data), size);
  const win::ScreenRectF window{100, 50, 800, 600};
  const std::optional<win::ScreenRectF> composer = win::ScreenRectF{110, 560, 700, 40};

  auto lines = win::parse_ocr_tsv(tsv, window.x, window.y, 2.0);
  auto messages = win::group_ocr_lines(lines, window, composer);
  (void)win::last_incoming_text(messages);

  win::ScreenTranscript transcript;
  win::apply_ocr_output(transcript, tsv, window.x, window.y, 1.0, window, composer);
  for (const auto& message : transcript.messages) (void)win::strip_trailing_time(message.text);

  if (auto words = win::parse_ocr_words(tsv)) {
    (void)win::find_text_caret(capture(), *words);
    (void)win::analyze_composer_capture("Сообщение", capture(), *words);
  }
  return 0;
}
