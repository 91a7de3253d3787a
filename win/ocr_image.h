// Reading text from the screen with the external OCR engine: where the engine is, how it is run
// (a child process fed a BMP on its standard input, its TSV word table read from its output),
// how an image is prepared for it, and the steps of the focused-window reading that do not touch
// the desktop.
//
// Thread-safety: every function may run on any thread; engine runs of different threads may
// overlap (each has its own child process and pipes).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/clock.h"
#include "platform/sys/env.h"
#include "platform/sys/process.h"
#include "win/screen.h"

namespace win {

// The engine's file name in the "ocr" folder beside the executable.
inline constexpr std::string_view kOcrEngineFile = "tesseract";

struct OcrEngine {
  std::filesystem::path program;
  // The language data folder of an engine that came with the program; nothing for the system's
  // engine, which knows its own.
  std::optional<std::filesystem::path> tessdata;
};

// The engine in the folder "ocr" beside `executable` (with its data in "ocr/tessdata"), else the
// system's engine found on the absolute folders of PATH. Nothing when there is neither.
std::optional<OcrEngine> locate_ocr_engine(const std::optional<std::filesystem::path>& executable, sys::Env& env);
// The same for the running program.
std::optional<OcrEngine> locate_ocr_engine();

// The engine's limits for the program's readings: 5 s, polled every 20 ms, at most 4 MiB of
// output. Only tests change the time limit (testing::ScopedOcrTimeLimit).
sys::RunLimits ocr_engine_limits();

// Runs the engine on one checked 32-bit BMP with the given languages ("rus+eng") and returns its
// TSV output, or nothing: a bitmap that fails the header check, an engine that cannot start,
// exits with a code other than 0, outlives `limits.time_limit`, does not take its whole input or
// prints more than `limits.max_output` bytes. The engine's own error stream is discarded.
std::optional<std::string> run_tesseract(std::span<const std::uint8_t> image, const OcrEngine& engine,
                                         std::string_view language, sys::Clock& clock = sys::real_clock(),
                                         const sys::RunLimits& limits = ocr_engine_limits());

namespace testing {
// Gives every engine run of the program a longer time limit while it lives: a test that runs the
// real engine on a loaded machine checks the reading, not the engine's speed.
class ScopedOcrTimeLimit {
 public:
  explicit ScopedOcrTimeLimit(sys::Duration limit);
  ~ScopedOcrTimeLimit();
  ScopedOcrTimeLimit(const ScopedOcrTimeLimit&) = delete;
  ScopedOcrTimeLimit& operator=(const ScopedOcrTimeLimit&) = delete;

 private:
  sys::Duration previous_;
};
}  // namespace testing

struct OcrBitmap {
  std::vector<std::uint8_t> bmp;
  double scale = 1.0;  // image pixels per screen pixel
};

// Doubles a top-down 32-bit BMP of at most 4,000,000 pixels in both directions when the window
// runs below 150 % scaling (72 to 143 DPI), where small text is otherwise read poorly; anything
// else comes back unchanged with scale 1.
OcrBitmap upscale_for_ocr(std::vector<std::uint8_t> bmp, std::uint32_t window_dpi);

// Milliseconds since the first call in this process (monotonic).
std::uint64_t now_ms();

// The screen copy of a focused-window reading: the client area's full width, from its top down to
// the composer's top when a composer rectangle is known and overlaps the client area. Nothing when
// the copy would be empty, overflow or exceed 134,217,728 bytes.
struct OcrCaptureSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};
std::optional<OcrCaptureSize> ocr_capture_size(double origin_x, double origin_y, std::int32_t client_width,
                                               std::int32_t client_height, const std::optional<ScreenRectF>& composer);

// Turns the engine's output for a capture at `origin` (in image pixels per screen pixel `scale`)
// into the transcript's messages (the newest 12), context and mode ("ocr" or "ocr_no_messages").
void apply_ocr_output(ScreenTranscript& transcript, std::string_view tsv, double origin_x, double origin_y,
                      double scale, const ScreenRectF& client, const std::optional<ScreenRectF>& composer);

// Held (waited for) around the screen copy of a focused-window reading, so that two readings
// never copy the screen at the same time. Engine runs are outside it and may overlap.
inline std::mutex ocr_capture_lock;

// Reads the conversation of the foreground window from the screen: the client area above its
// message composer is copied and recognised with `engine`. `mode` tells how it went ("ocr",
// "ocr_no_messages", "none" or one of the "ocr_…" failures); messages and context are empty
// on every failure. `cloud_recognition_on` (the cloud-recognition switch, read once the copy is
// taken) asks for the copy as `screenshot`. Blocking; never on the event-loop thread.
ScreenTranscript ocr_focused_window(const std::atomic<bool>& cloud_recognition_on,
                                    const std::optional<OcrEngine>& engine, sys::Clock& clock = sys::real_clock());
// The same with the engine beside the program (or the system's).
ScreenTranscript ocr_focused_window(const std::atomic<bool>& cloud_recognition_on);

// Starts a worker of the program (joined at exit) running the inline runtime's context capture
// for one request (`capture` holds the application handle and the request). Throws
// sys::FatalError when the thread cannot start.
void spawn_context_capture(std::function<void()> capture);

}  // namespace win
