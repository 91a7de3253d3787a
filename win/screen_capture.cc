// Screen region copies, the window order over a field, hiding our own windows for a copy, the
// OCR bitmap and the composer capture job.
#include "win/screen_capture.h"

#include <cstring>
#include <utility>

#include "platform/desktop/desktop.h"
#include "platform/sys/workers.h"
#include "win/uia_session.h"

namespace win {
namespace {

desktop::Desktop& dt() { return desktop::current(); }

// Turns origin and size into edges, right and bottom exclusive: {200, 800, 800, 50} becomes {200,
// 800, 1000, 850}.
desktop::Rect to_desktop(const ScreenRect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

// The GDI objects of one region copy, given back in the right order on every way out.
struct CopyObjects {
  desktop::DcHandle screen = 0;
  desktop::DcHandle memory = 0;
  desktop::BitmapHandle section = 0;
  desktop::BitmapHandle previous = 0;

  // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
  // back first and the contexts go last. A handle still 0 marks a stage that was not reached and
  // is skipped.
  ~CopyObjects() {
    desktop::Desktop& d = dt();
    if (previous != 0) d.select_bitmap(memory, previous);
    if (section != 0) d.delete_bitmap(section);
    if (memory != 0) d.delete_dc(memory);
    if (screen != 0) d.release_screen_dc(screen);
  }
};

// Puts the thread's DPI awareness back on every way out.
class DpiRestore {
 public:
  explicit DpiRestore(desktop::DpiAwareness previous) : previous_(previous) {}
  ~DpiRestore() { dt().set_thread_dpi_awareness(previous_); }
  DpiRestore(const DpiRestore&) = delete;
  DpiRestore& operator=(const DpiRestore&) = delete;

 private:
  desktop::DpiAwareness previous_;
};

// One composer capture at a time in the process; never waited for. An atomic flag rather than a
// mutex: a job started from inside a running one (on the same thread) must simply see it held.
std::atomic<bool> g_capture_lock{false};

class CaptureLock {
 public:
  // exchange returns the value from before, so held_ becomes true just for the caller that turned
  // the flag from false to true.
  CaptureLock() : held_(!g_capture_lock.exchange(true)) {}
  ~CaptureLock() {
    // A lock that found the flag taken must leave it set, or a nested job would release the
    // capture still running around it.
    if (held_) g_capture_lock.store(false);
  }
  CaptureLock(const CaptureLock&) = delete;
  CaptureLock& operator=(const CaptureLock&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

bool covered(const WindowOrder& order, const ScreenRect& field) {
  for (const ScreenRect& above : order.windows_above)
    if (rect_intersects(above, field)) return true;
  return false;
}

// The order after our windows were hidden: nothing of ours and nobody else's over the field.
bool field_clear(desktop::WindowHandle target, const ScreenRect& field) {
  auto order = window_order(target, field);
  return order && order->own_windows.empty() && !covered(*order, field);
}

// Runs a chain of checks and returns nothing at the first that fails; the local objects then undo
// their part in reverse order: own windows back, DPI awareness back, lock released, session given
// up last.
std::optional<ComposerCapture> capture_composer(const FieldSnapshot& candidate,
                                                const std::atomic<std::uint64_t>& generation_counter) {
  desktop::Desktop& d = dt();
  auto session = open_uia_session();
  if (!session) return std::nullopt;
  CaptureLock lock;
  if (!lock.held()) return std::nullopt;
  if (!validate_composer_candidate(candidate)) return std::nullopt;
  // Reads the field again with the counter's current value, so a moved field, typed text or a
  // raised generation each make the comparison with the candidate fail.
  auto unchanged = [&] {
    auto fresh = capture_field_snapshot(*session, candidate.field_key, generation_counter.load());
    return fresh && same_field_still_empty(candidate, std::move(*fresh));
  };
  if (!unchanged()) return std::nullopt;

  auto previous = d.set_thread_dpi_awareness(desktop::DpiAwareness::PerMonitorV2);
  if (!previous) return std::nullopt;
  DpiRestore restore_dpi(*previous);

  const ScreenRect& field = candidate.field_rect;
  const desktop::MonitorHandle monitor = d.monitor_from_rect(to_desktop(field), false);
  if (monitor == 0) return std::nullopt;
  auto info = d.monitor_info(monitor);
  if (!info) return std::nullopt;
  auto monitor_rect = screen_rect(info->monitor);
  if (!monitor_rect || !rect_contains(*monitor_rect, field)) return std::nullopt;

  auto order = window_order(candidate.window, field);
  if (!order || covered(*order, field)) return std::nullopt;
  // Only the thread that made a window may hide and show it without a cross-thread wait.
  const desktop::ThreadId this_thread = d.current_thread_id();
  // All owners are checked before the first window is hidden, so a refusal here leaves every
  // window as it was.
  for (desktop::WindowHandle own : order->own_windows) {
    auto owner = d.window_thread_process(own);
    if (!owner || owner->thread != this_thread) return std::nullopt;
  }

  std::optional<ScreenCapture> capture;
  {
    for (desktop::WindowHandle own : order->own_windows) d.show_window(own, desktop::ShowCommand::Hide);
    // Lives until the end of this block, so each return below brings the windows back.
    HiddenWindowsGuard hidden(order->own_windows);
    // Hiding reaches the screen with the compositor's next frame; a copy made without this wait
    // could still show our windows.
    if (!d.dwm_flush()) return std::nullopt;
    if (!field_clear(candidate.window, field) || !unchanged()) return std::nullopt;
    auto copied = capture_screen_region(field);
    if (!copied) return std::nullopt;
    // Repeats the checks from before the copy, since a window may have come up or the field may
    // have changed while the pixels were read.
    if (!d.dwm_flush() || !field_clear(candidate.window, field) || !unchanged()) return std::nullopt;
    capture = std::move(*copied);
  }
  // The guard has shown our windows again by now; a change during that step is caught here, before
  // the picture is encoded.
  if (!unchanged()) return std::nullopt;
  std::vector<std::uint8_t> ocr_bmp = encode_ocr_bmp(*capture);
  return ComposerCapture{std::move(*capture), std::move(ocr_bmp)};
}

}  // namespace

std::expected<ScreenCapture, std::string> capture_screen_region(const ScreenRect& rect) {
  // Multiplied in 64 bits, since two large 32-bit sides would overflow; 4000 × 2001 gives
  // 8,004,000 and is refused.
  const std::int64_t pixels = std::int64_t{rect.width} * std::int64_t{rect.height};
  if (pixels > kMaxCapturePixels) return std::unexpected("size");
  // No bitmap has an empty or negative side (a negative height would turn the rows around).
  if (rect.width <= 0 || rect.height <= 0) return std::unexpected("bitmap");
  desktop::Desktop& d = dt();
  CopyObjects objects;
  objects.screen = d.get_screen_dc();
  if (objects.screen == 0) return std::unexpected("screen-dc");
  objects.memory = d.create_compatible_dc(objects.screen);
  if (objects.memory == 0) return std::unexpected("memory-dc");
  desktop::BitmapInfoHeader header;
  header.width = rect.width;
  header.height = -rect.height;  // top-down rows
  auto section = d.create_dib_section(objects.screen, header, desktop::DibColors::Rgb);
  if (!section) return std::unexpected("bitmap");
  objects.section = section->bitmap;
  objects.previous = d.select_bitmap(objects.memory, objects.section);
  if (objects.previous == 0 || section->pixels == nullptr) return std::unexpected("pixel-copy");
  // GDI may queue drawing calls, so the flush must come before the program reads the section's
  // memory itself.
  if (!blit_screen(objects.memory, rect.width, rect.height, objects.screen, rect.x, rect.y) || !d.gdi_flush())
    return std::unexpected("pixel-copy");
  ScreenCapture capture;
  capture.width = rect.width;
  capture.height = rect.height;
  // Copied out here because the section's memory goes away with its bitmap when `objects` is
  // destroyed.
  capture.pixels.assign(section->pixels, section->pixels + static_cast<std::size_t>(pixels) * 4);
  for (std::size_t i = 3; i < capture.pixels.size(); i += 4) capture.pixels[i] = 255;
  return capture;
}

std::expected<void, desktop::SystemError> blit_screen(desktop::DcHandle dest, std::int32_t width, std::int32_t height,
                                                      desktop::DcHandle src, std::int32_t x, std::int32_t y) {
  return dt().bit_blt(dest, 0, 0, width, height, src, x, y, desktop::rop::SrcCopy | desktop::rop::CaptureBlt);
}

std::expected<WindowOrder, std::string> window_order(desktop::WindowHandle target, const ScreenRect& field) {
  desktop::Desktop& d = dt();
  auto windows = d.top_level_windows();
  if (!windows) return std::unexpected("enumeration");
  const desktop::ProcessId own_pid = d.current_process_id();
  WindowOrder order;
  bool target_seen = false;
  bool failed = false;
  for (desktop::WindowHandle window : *windows) {
    // Noted before the visibility test, so a hidden target still counts as found; the target
    // itself is then skipped below unless it is ours.
    if (window == target) target_seen = true;
    if (!d.is_window_visible(window)) continue;
    const bool own = window_process_id(window) == own_pid;
    if (!own && target_seen) continue;
    auto rect = d.window_rect(window);
    auto screen = rect ? screen_rect(*rect) : std::nullopt;
    if (!screen) {
      // An unreadable rectangle might cover the field, so the whole result is refused rather than
      // this window left out.
      failed = true;
      continue;
    }
    if (!own) {
      order.windows_above.push_back(*screen);
    } else if (screen->width > 0 && screen->height > 0 && rect_intersects(*screen, field)) {
      order.own_windows.push_back(window);
    }
  }
  if (!target_seen || failed) return std::unexpected("window-order");
  return order;
}

void restore_hidden_windows(const std::vector<desktop::WindowHandle>& windows) {
  if (windows.empty()) return;
  desktop::Desktop& d = dt();
  const desktop::ProcessId own_pid = d.current_process_id();
  // A handle can be reused by another process once its window is gone, hence the process test
  // beside is_window.
  for (desktop::WindowHandle window : windows)
    if (d.is_window(window) && window_process_id(window) == own_pid)
      d.show_window(window, desktop::ShowCommand::ShowNoActivate);
  d.dwm_flush();  // a failure only delays their return to the screen
}

std::vector<std::uint8_t> encode_ocr_bmp(const ScreenCapture& capture) {
  const std::size_t total = capture.pixels.size() / 4;
  std::size_t dark = 0;
  for (std::size_t i = 0; i + 3 < capture.pixels.size(); i += 4)
    if (unsigned{capture.pixels[i]} + capture.pixels[i + 1] + capture.pixels[i + 2] < 384) ++dark;
  // The 80 % limit in whole numbers: 8 dark of 10 gives 40 <= 40 and stays plain, 9 gives 45 and
  // is inverted.
  if (total == 0 || 5 * static_cast<std::uint64_t>(dark) <= 4 * static_cast<std::uint64_t>(total))
    return encode_bmp(capture);
  ScreenCapture inverted = capture;
  for (std::size_t i = 0; i + 3 < inverted.pixels.size(); i += 4)
    for (std::size_t c = 0; c < 3; ++c) inverted.pixels[i + c] = static_cast<std::uint8_t>(~inverted.pixels[i + c]);
  return encode_bmp(inverted);
}

std::uint32_t expand_color_bucket(std::uint32_t bucket) {
  std::uint32_t colour = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    // Bucket 0x001F0A00 holds 0, 10 and 31 from the lowest byte up; they become 4, 84 and 252, so
    // the result is 0xFC5404. The top byte is ignored.
    const std::uint32_t v = (bucket >> shift) & 0xFF;
    colour |= (v < 32 ? v * 8 + 4 : 255) << shift;
  }
  return colour;
}

void composer_capture_job(FieldSnapshot candidate, std::string text, ComposerOcrStep ocr_step,
                          const std::atomic<std::uint64_t>& generation_counter) {
  ComposerCaptureResult result;
  result.capture = capture_composer(candidate, generation_counter);
  // The candidate is moved only now, since the capture above still read it.
  result.candidate = std::move(candidate);
  result.text = std::move(text);
  // The capture lock is already released here, so slow recognition does not keep the next capture
  // out.
  sys::process_workers().start("composer-ocr", [step = std::move(ocr_step), result = std::move(result)](
                                                   std::stop_token) mutable { step(std::move(result)); });
}

}  // namespace win
