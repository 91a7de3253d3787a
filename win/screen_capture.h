// Exact pixel copies of another application's field from the screen: the region copy, the list
// of windows over a field, the program's own windows hidden for the moment of a copy, the BMP
// handed to the OCR engine (inverted when dark), and the composer capture job that ties these
// together for the native composer's recognition.
//
// Rectangles are physical screen pixels; the job makes its thread per-monitor-v2 DPI aware for
// the copy. Failures are values: the region copy and the window order name the stage that failed
// (internal names, never shown to the user).
//
// Thread-safety: the free functions may run on any thread. The job runs on the event-loop
// thread, which owns the windows it hides; it never waits for another job (a second one that
// finds a capture running captures nothing).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/screen.h"
#include "win/bmp.h"
#include "win/field_snapshot.h"

namespace win {

// Largest region `capture_screen_region` copies: 8,000,000 pixels (32,000,000 bytes).
inline constexpr std::int64_t kMaxCapturePixels = 8'000'000;

// The pixels of `rect` as the screen shows them, layered windows included, alpha 255. On
// failure the stage: "size", "screen-dc", "memory-dc", "bitmap" or "pixel-copy".
std::expected<ScreenCapture, std::string> capture_screen_region(const ScreenRect& rect);

// Copies width × height pixels from (x, y) of `src` to (0, 0) of `dest`, layered windows included.
std::expected<void, desktop::SystemError> blit_screen(desktop::DcHandle dest, std::int32_t width, std::int32_t height,
                                                      desktop::DcHandle src, std::int32_t x, std::int32_t y);

// What lies over a field.
struct WindowOrder {
  // The program's own visible top-level windows whose rectangle meets the field, top first,
  // wherever they are in the z-order.
  std::vector<desktop::WindowHandle> own_windows;
  // Rectangles of other processes' visible top-level windows above the target window, top
  // first, wherever they are on the screen.
  std::vector<ScreenRect> windows_above;
};

// On failure the stage: "enumeration" or "window-order" (the target is not a top-level window,
// or a rectangle could not be read).
std::expected<WindowOrder, std::string> window_order(desktop::WindowHandle target, const ScreenRect& field);

// Shows again, without activating them, those of `windows` that still exist and still belong to
// the program, then waits for the compositor to show them.
void restore_hidden_windows(const std::vector<desktop::WindowHandle>& windows);

// The program's windows hidden for a capture; they come back when it is dropped.
class HiddenWindowsGuard {
 public:
  HiddenWindowsGuard() = default;
  explicit HiddenWindowsGuard(std::vector<desktop::WindowHandle> windows) : windows_(std::move(windows)) {}
  ~HiddenWindowsGuard() { restore_hidden_windows(windows_); }
  HiddenWindowsGuard(const HiddenWindowsGuard&) = delete;
  HiddenWindowsGuard& operator=(const HiddenWindowsGuard&) = delete;

 private:
  std::vector<desktop::WindowHandle> windows_;
};

// The capture as the OCR engine reads it: `encode_bmp`, with blue, green and red inverted when
// more than 80 % of the pixels are dark (blue + green + red below 384).
std::vector<std::uint8_t> encode_ocr_bmp(const ScreenCapture& capture);

// The centre colour of a colour-histogram bucket: three 5-bit channel indices in the three low
// bytes, each v becoming v * 8 + 4 (255 for v of 32 or more), packed in the same bytes.
std::uint32_t expand_color_bucket(std::uint32_t bucket);

// A capture of the composer field and the bitmap made of it for the OCR engine.
struct ComposerCapture {
  ScreenCapture capture;
  std::vector<std::uint8_t> ocr_bmp;
};

// What the job hands to the recognition step: the candidate and the text value as received, and
// the capture when one was taken.
struct ComposerCaptureResult {
  FieldSnapshot candidate;
  std::string text;
  std::optional<ComposerCapture> capture;
};

using ComposerOcrStep = std::function<void(ComposerCaptureResult)>;

// Captures the composer field `candidate` when it is still the same empty field showing its
// placeholder, at the same place, with `generation_counter` (the inline generation counter)
// unchanged since the candidate was taken, uncovered by other applications' windows, on one
// monitor, with the program's overlapping windows (made on this thread) hidden for the copy.
// Whatever happens, it ends by starting a new thread that runs `ocr_step` with the result; it
// does not wait for it. Throws sys::FatalError when that thread cannot start.
void composer_capture_job(FieldSnapshot candidate, std::string text, ComposerOcrStep ocr_step,
                          const std::atomic<std::uint64_t>& generation_counter);

}  // namespace win
