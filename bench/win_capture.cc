// Cost of copying a 1600 × 900 screen region and encoding it as a BMP against the simulated
// desktop (the simulated compositor's rendering included), and of the encodings alone.
#include <benchmark/benchmark.h>

#include "platform/sim/desktop.h"
#include "win/cloud_image.h"
#include "win/screen_capture.h"

namespace {

// Origin and size, so the region runs from x 100 to 1700 and y 100 to 1000. That lies inside the
// chat window's rectangle (50 to 1850 by 50 to 1050) and crosses the overlay at y 900 to 940.
constexpr win::ScreenRect kRegion{100, 100, 1600, 900};

// Member order matters: the clock is built first because the desktop refers to it, and the scope
// comes last because it refers to the desktop. They are destroyed in reverse. The constructor's
// body runs after all three exist.
struct Fixture {
  Fixture() {
    sim.set_thread_dpi_awareness(desktop::DpiAwareness::PerMonitorV2);
    const desktop::ProcessId pid = sim.start_process({.image_path = "C:\\Apps\\Chat\\chat.exe"});
    const desktop::WindowHandle chat = sim.open_window({.pid = pid, .rect = {50, 50, 1850, 1050}});
    std::vector<sim::Box> bubbles;
    for (int i = 0; i < 20; ++i) {
      const int x = 40 + (i % 2) * 600;
      // Rows are 40 high every 45, and odd ones shift right by 600: i = 1 gives {640, 85, 1500,
      // 125}.
      bubbles.push_back({{x, 40 + i * 45, x + 860, 80 + i * 45}, 0xE8E8E8});
    }
    sim.set_window_look(chat, {.fill = 0xFFFFFF, .boxes = std::move(bubbles)});
    const desktop::WindowHandle overlay = sim.open_window({.pid = sim.own_pid(), .rect = {300, 900, 900, 940}});
    sim.set_window_look(overlay, {.fill = 0x909090, .layered = true});
  }
  sys::VirtualClock clock;
  sim::Desktop sim{clock};
  desktop::ScopedDesktop scoped{sim};
};

void BM_CaptureAndEncodeBmp(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    auto capture = win::capture_screen_region(kRegion);
    benchmark::DoNotOptimize(win::encode_bmp(*capture));
  }
}
BENCHMARK(BM_CaptureAndEncodeBmp)->Unit(benchmark::kMillisecond);

void BM_EncodeBmp(benchmark::State& state) {
  Fixture f;
  // Captured once, before the loop, so the compositor's rendering stays out of the timing. The
  // fixture must already exist, as the call takes no desktop.
  const auto capture = win::capture_screen_region(kRegion);
  for (auto _ : state) benchmark::DoNotOptimize(win::encode_bmp(*capture));
}
BENCHMARK(BM_EncodeBmp)->Unit(benchmark::kMillisecond);

void BM_EncodeOcrBmp(benchmark::State& state) {
  Fixture f;
  const auto capture = win::capture_screen_region(kRegion);
  for (auto _ : state) benchmark::DoNotOptimize(win::encode_ocr_bmp(*capture));
}
BENCHMARK(BM_EncodeOcrBmp)->Unit(benchmark::kMillisecond);

// The cloud image of the same region: crop, JPEG of quality 70 and Base64.
void BM_PrepareCloudImage(benchmark::State& state) {
  Fixture f;
  const auto capture = win::capture_screen_region(kRegion);
  // Encoding the BMP here leaves the loop to time only the work that starts from finished BMP
  // bytes.
  const win::CapturedBitmap bitmap{.bmp = win::encode_bmp(*capture), .origin_x = 100, .origin_y = 100,
                                   .width = 1600, .height = 1000, .field_x = 100, .field_y = 1000,
                                   .field_width = 1600, .field_height = 60};
  for (auto _ : state) benchmark::DoNotOptimize(win::prepare_cloud_image(bitmap));
}
BENCHMARK(BM_PrepareCloudImage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
