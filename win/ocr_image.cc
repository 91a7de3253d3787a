#include "win/ocr_image.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "inline/shared.h"
#include "platform/desktop/desktop.h"
#include "platform/sys/files.h"
#include "platform/sys/workers.h"
#include "win/bmp.h"
#include "win/field_classify.h"
#include "win/field_read.h"
#include "win/screen_capture.h"
#include "win/uia_session.h"

namespace win {
namespace {

bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::optional<std::filesystem::path> find_on_path(sys::Env& env, std::string_view name) {
  auto path = env.get("PATH");
  if (!path) return std::nullopt;
  const std::string_view all = *path;
  for (std::size_t start = 0;;) {
    const std::size_t colon = all.find(':', start);
    const std::filesystem::path folder(all.substr(start, colon == std::string_view::npos ? colon : colon - start));
    // An empty or relative entry would run whatever lies in the current folder.
    if (folder.is_absolute()) {
      auto candidate = folder / name;
      if (sys::is_runnable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

void put32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::optional<OcrEngine> locate_ocr_engine(const std::optional<std::filesystem::path>& executable, sys::Env& env) {
  if (executable && executable->has_parent_path()) {
    const auto folder = executable->parent_path() / "ocr";
    if (auto program = folder / kOcrEngineFile; is_file(program)) return OcrEngine{program, folder / "tessdata"};
  }
  if (auto program = find_on_path(env, kOcrEngineFile)) return OcrEngine{*program, std::nullopt};
  return std::nullopt;
}

std::optional<OcrEngine> locate_ocr_engine() {
  auto exe = sys::executable_path();
  return locate_ocr_engine(exe ? std::optional(*exe) : std::nullopt, sys::process_env());
}

namespace {
std::atomic<sys::Duration::rep> engine_time_limit{sys::RunLimits{}.time_limit.count()};
}  // namespace

sys::RunLimits ocr_engine_limits() {
  sys::RunLimits limits;
  limits.time_limit = sys::Duration(engine_time_limit.load());
  return limits;
}

testing::ScopedOcrTimeLimit::ScopedOcrTimeLimit(sys::Duration limit)
    : previous_(sys::Duration(engine_time_limit.exchange(limit.count()))) {}

testing::ScopedOcrTimeLimit::~ScopedOcrTimeLimit() { engine_time_limit.store(previous_.count()); }

std::optional<std::string> run_tesseract(std::span<const std::uint8_t> image, const OcrEngine& engine,
                                         std::string_view language, sys::Clock& clock, const sys::RunLimits& limits) {
  if (!check_bmp32(image)) return std::nullopt;
  sys::ChildSpec spec;
  spec.program = engine.program;
  spec.args = {"stdin", "stdout"};
  if (engine.tessdata) {
    spec.args.insert(spec.args.end(), {"--tessdata-dir", engine.tessdata->string()});
    spec.env.emplace_back("TESSDATA_PREFIX", engine.tessdata->string());
  }
  spec.args.insert(spec.args.end(), {"-l", std::string(language), "--psm", "11", "-c", "tessedit_create_tsv=1"});
  // The engine would otherwise start a thread per core for every run.
  spec.env.emplace_back("OMP_THREAD_LIMIT", "2");
  // Its text is of no use to anybody once the program is gone.
  spec.with_program = sys::WithProgram::End;

  auto outcome = sys::run_child(spec, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()),
                                limits, clock);
  // The exit code decides: a failing engine may still have printed the table's header.
  if (!outcome.succeeded()) return std::nullopt;
  return std::move(outcome.output);
}

OcrBitmap upscale_for_ocr(std::vector<std::uint8_t> bmp, std::uint32_t window_dpi) {
  if (window_dpi < 72 || window_dpi > 143) return {std::move(bmp), 1.0};
  auto info = check_bmp32(bmp);
  if (!info || info->height >= 0 || info->pixel_count() > 4'000'000) return {std::move(bmp), 1.0};

  const std::size_t width = static_cast<std::size_t>(info->width);
  const std::size_t rows = static_cast<std::size_t>(-static_cast<std::int64_t>(info->height));
  const std::size_t out_row = width * 2 * 4;
  const std::size_t pixel_bytes = out_row * rows * 2;
  std::vector<std::uint8_t> out(kBmpHeaderSize + pixel_bytes);
  std::memcpy(out.data(), bmp.data(), kBmpHeaderSize);
  put32(out.data() + 2, static_cast<std::uint32_t>(kBmpHeaderSize + pixel_bytes));
  put32(out.data() + 18, static_cast<std::uint32_t>(width * 2));
  put32(out.data() + 22, static_cast<std::uint32_t>(-static_cast<std::int64_t>(rows * 2)));
  put32(out.data() + 34, static_cast<std::uint32_t>(pixel_bytes));

  const std::uint8_t* src = bmp.data() + kBmpHeaderSize;
  std::uint8_t* dst = out.data() + kBmpHeaderSize;
  for (std::size_t row = 0; row < rows; ++row) {
    std::uint8_t* first = dst + row * 2 * out_row;
    for (std::size_t col = 0; col < width; ++col) {
      std::memcpy(first + col * 8, src + (row * width + col) * 4, 4);
      std::memcpy(first + col * 8 + 4, src + (row * width + col) * 4, 4);
    }
    std::memcpy(first + out_row, first, out_row);
  }
  return {std::move(out), 2.0};
}

// One clock with the keyboard hook, which compares the composer's deadline with it.
std::uint64_t now_ms() { return inline_::program_ms(); }

std::optional<OcrCaptureSize> ocr_capture_size(double origin_x, double origin_y, std::int32_t client_width,
                                               std::int32_t client_height, const std::optional<ScreenRectF>& composer) {
  double height = client_height;
  if (composer) {
    const auto& c = *composer;
    const bool finite =
        std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.width) && std::isfinite(c.height);
    const bool overlaps = c.x < origin_x + client_width && origin_x < c.x + c.width &&
                          c.y < origin_y + client_height && origin_y < c.y + c.height;
    if (finite && c.width > 0 && c.height > 0 && overlaps) {
      height = std::max(0.0, std::min(std::floor(c.y - origin_y), static_cast<double>(client_height)));
    }
  }
  std::int32_t rows = 0;
  if (std::isnan(height)) {
    rows = 0;
  } else if (height >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    rows = std::numeric_limits<std::int32_t>::max();
  } else if (height <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    rows = std::numeric_limits<std::int32_t>::min();
  } else {
    rows = static_cast<std::int32_t>(height);
  }
  if (client_width < 1 || rows < 1) return std::nullopt;
  const std::int64_t bytes = std::int64_t{client_width} * rows * 4;
  if (bytes > 134'217'728) return std::nullopt;
  return OcrCaptureSize{client_width, rows};
}

void apply_ocr_output(ScreenTranscript& transcript, std::string_view tsv, double origin_x, double origin_y,
                      double scale, const ScreenRectF& client, const std::optional<ScreenRectF>& composer) {
  auto lines = parse_ocr_tsv(tsv, origin_x, origin_y, scale);
  transcript.messages = group_ocr_lines(lines, client, composer);
  transcript.context = last_incoming_text(transcript.messages);
  keep_last_messages(transcript.messages);
  transcript.mode = transcript.messages.empty() ? "ocr_no_messages" : "ocr";
}

namespace {

// The GDI objects of one screen copy, given back in the right order on every way out.
struct GdiObjects {
  desktop::Desktop& d;
  desktop::DcHandle screen = 0;
  desktop::DcHandle memory = 0;
  desktop::BitmapHandle section = 0;
  desktop::BitmapHandle previous = 0;

  ~GdiObjects() {
    if (previous != 0) d.select_bitmap(memory, previous);
    if (section != 0) d.delete_bitmap(section);
    if (memory != 0) d.delete_dc(memory);
    if (screen != 0) d.release_screen_dc(screen);
  }
};

// Puts the thread's DPI awareness back when reset or dropped.
class DpiAwarenessScope {
 public:
  DpiAwarenessScope(desktop::Desktop& d, desktop::DpiAwareness previous) : d_(d), previous_(previous) {}
  ~DpiAwarenessScope() { restore(); }
  DpiAwarenessScope(const DpiAwarenessScope&) = delete;
  DpiAwarenessScope& operator=(const DpiAwarenessScope&) = delete;
  void restore() {
    if (previous_) d_.set_thread_dpi_awareness(*std::exchange(previous_, std::nullopt));
  }

 private:
  desktop::Desktop& d_;
  std::optional<desktop::DpiAwareness> previous_;
};

struct ScreenCopy {
  ScreenCapture pixels;
  std::string failure;  // the status when the copy failed
};

// Copies `size` pixels from `origin` of the screen, alpha as the copy gives it.
ScreenCopy copy_screen(desktop::Desktop& d, desktop::Point origin, OcrCaptureSize size,
                       std::unique_lock<std::mutex>& lock) {
  GdiObjects gdi{d};
  gdi.screen = d.get_screen_dc();
  if (gdi.screen == 0) return {{}, "ocr_screen_dc_failed"};
  gdi.memory = d.create_compatible_dc(gdi.screen);
  if (gdi.memory == 0) return {{}, "ocr_memory_dc_failed"};
  desktop::BitmapInfoHeader header;
  header.width = size.width;
  header.height = -size.height;  // rows top-down
  auto section = d.create_dib_section(gdi.screen, header, desktop::DibColors::Rgb);
  if (!section) return {{}, "ocr_bitmap_failed"};
  gdi.section = section->bitmap;
  gdi.previous = d.select_bitmap(gdi.memory, gdi.section);
  const bool copied = gdi.previous != 0 &&
                      blit_screen(gdi.memory, size.width, size.height, gdi.screen, origin.x, origin.y).has_value();
  const bool flushed = copied && d.gdi_flush();
  lock.unlock();
  if (!flushed || section->pixels == nullptr) return {{}, "ocr_pixel_copy_failed"};
  ScreenCopy out;
  out.pixels.width = size.width;
  out.pixels.height = size.height;
  out.pixels.pixels.assign(section->pixels,
                           section->pixels + static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4);
  return out;
}

}  // namespace

ScreenTranscript ocr_focused_window(const std::atomic<bool>& cloud_recognition_on,
                                    const std::optional<OcrEngine>& engine, sys::Clock& clock) {
  desktop::Desktop& d = desktop::current();
  ScreenTranscript t;
  t.app = foreground_process_name();
  t.mode = "none";
  auto stop = [&t](std::string mode) {
    t.mode = std::move(mode);
    return std::move(t);
  };
  if (is_own_window(d.foreground_window())) return stop("none");
  if (is_focused_field_sensitive()) return stop("none");
  if (!engine) return stop("ocr_unavailable");
  const desktop::WindowHandle target = d.foreground_window();
  auto session = open_uia_session();
  if (!session) return stop("ocr_uia_failed");

  // Every coordinate of this reading (the composer, the client area, the copy) is taken in
  // physical pixels, so they can be compared with each other.
  auto previous = d.set_thread_dpi_awareness(desktop::DpiAwareness::PerMonitorV2);
  if (!previous) return stop("ocr_dpi_failed");
  DpiAwarenessScope dpi(d, *previous);

  std::optional<ScreenRectF> composer;
  if (desktop::ElementPtr focused = focused_foreign_element(*session); focused && is_message_compose_field(*focused)) {
    if (auto rect = focused->bounding_rectangle()) composer = screen_rect_f(*rect);
    t.draft = element_value_text(*focused).value_or("");
  }

  std::unique_lock lock(ocr_capture_lock);
  auto client = d.client_rect(target);
  if (!client) return stop("ocr_bounds_failed");
  auto origin = d.client_to_screen(target, {0, 0});
  if (!origin) return stop("ocr_origin_failed");
  const std::int32_t client_width = client->right - client->left;
  const std::int32_t client_height = client->bottom - client->top;
  auto size = ocr_capture_size(origin->x, origin->y, client_width, client_height, composer);
  if (!size) return stop("ocr_size_failed");
  ScreenCopy copy = copy_screen(d, *origin, *size, lock);
  if (!copy.failure.empty()) return stop(copy.failure);
  std::vector<std::uint8_t> bmp = encode_bmp(copy.pixels);

  if (d.foreground_window() != target) return stop("ocr_focus_changed");
  if (cloud_recognition_on.load() && composer) {
    t.screenshot = CapturedBitmap{bmp,
                                  static_cast<double>(origin->x),
                                  static_cast<double>(origin->y),
                                  static_cast<double>(client_width),
                                  static_cast<double>(client_height),
                                  composer->x,
                                  composer->y,
                                  composer->width,
                                  composer->height};
  }

  const std::uint32_t window_dpi = d.dpi_for_window(target);
  dpi.restore();
  OcrBitmap prepared = upscale_for_ocr(std::move(bmp), window_dpi);
  auto tsv = run_tesseract(prepared.bmp, *engine, "rus+eng", clock);
  if (d.foreground_window() != target) {
    t.screenshot.reset();
    return stop("ocr_focus_changed");
  }
  if (!tsv) return stop("ocr_engine_failed");
  const ScreenRectF client_area{static_cast<double>(origin->x), static_cast<double>(origin->y),
                                static_cast<double>(client_width), static_cast<double>(client_height)};
  apply_ocr_output(t, *tsv, origin->x, origin->y, prepared.scale, client_area, composer);
  return t;
}

ScreenTranscript ocr_focused_window(const std::atomic<bool>& cloud_recognition_on) {
  return ocr_focused_window(cloud_recognition_on, locate_ocr_engine());
}

void spawn_context_capture(std::function<void()> capture) {
  sys::process_workers().start("context-capture", [capture = std::move(capture)](std::stop_token) { capture(); });
}

}  // namespace win
