// OCR of a 900 x 300 chat strip: the program's whole road (BMP, doubling for a 96 DPI window,
// engine run through pipes, word table to messages) against the bare engine reading the same
// image from a file with its defaults. Prints the median of each and their ratio.
//
//   bench_win_ocr [runs]     (default 7; needs tesseract with rus and eng data on PATH)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/sys/process.h"
#include "win/chat_image_testing.h"
#include "win/ocr_image.h"

namespace {

using Clock = std::chrono::steady_clock;

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  auto engine = win::locate_ocr_engine(std::nullopt, sys::process_env());
  auto painter = win::testing::ChatPainter::open();
  if (!engine || !painter) {
    std::fprintf(stderr, "needs tesseract on PATH and %s\n", win::testing::kChatFont);
    return 1;
  }
  win::testing::ChatLayout layout;  // 900 x 300
  layout.top = 50;
  layout.captions = {{20, 12, "Мария Кузнецова"}};
  const auto capture = painter->paint(
      {
          {{"Привет! Ты успеваешь к пятнице?"}, false},
          {{"Yes, the draft is almost ready"}, true},
          {{"Отлично. Send it to Oleg as well,", "он просил посмотреть цифры"}, false},
          {{"Хорошо, отправлю сегодня"}, true},
      },
      layout);
  const auto bmp = win::encode_bmp(capture);
  const std::string file = "/tmp/vuvo-bench-ocr-" + std::to_string(::getpid()) + ".bmp";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bmp.data()),
                                              static_cast<std::streamsize>(bmp.size()));

  std::vector<double> pipeline, bare;
  std::size_t messages = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    auto prepared = win::upscale_for_ocr(win::encode_bmp(capture), 96);
    auto tsv = win::run_tesseract(prepared.bmp, *engine, "rus+eng");
    win::ScreenTranscript t;
    if (tsv) win::apply_ocr_output(t, *tsv, 0, 0, prepared.scale, {0, 0, 900, 360}, win::ScreenRectF{10, 300, 880, 40});
    pipeline.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    messages = t.messages.size();

    start = Clock::now();
    auto outcome = sys::run_child({engine->program, {file, "stdout", "-l", "rus+eng"}, {}}, "", {}, sys::real_clock());
    bare.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!outcome.succeeded()) std::fprintf(stderr, "bare engine run failed\n");
  }
  std::remove(file.c_str());

  const double p = median_ms(pipeline), b = median_ms(bare);
  std::printf("runs: %d, messages recognised: %zu\n", runs, messages);
  std::printf("pipeline (doubled, psm 11, TSV, 2 threads): %8.1f ms median\n", p);
  std::printf("bare engine (file, defaults):               %8.1f ms median\n", b);
  std::printf("ratio pipeline / bare: %.2f\n", p / b);
  return 0;
}
