#include "win/ocr_image.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "win/bmp.h"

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
      if (is_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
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

std::uint64_t now_ms() {
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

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

}  // namespace win
