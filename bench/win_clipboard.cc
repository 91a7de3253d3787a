// Borrowing a clipboard that holds a 1 MB HTML copy: save (duplicate every format, put the
// temporary text) and restore, against the simulated clipboard.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/sim/clipboard.h"
#include "platform/sys/clock.h"
#include "win/win_clipboard.h"

namespace {

// Two different windows: the browser makes the copy and the main window borrows, so the saved
// content comes from another owner.
constexpr desktop::WindowHandle kMain = 0x100;
constexpr desktop::WindowHandle kBrowser = 0x200;

void BM_SaveRestoreHtml1MB(benchmark::State& state) {
  sys::VirtualClock clock;
  sim::Clipboard clip(clock);
  std::string html = "Version:0.9\r\nStartHTML:0000000105\r\n<html><body><!--StartFragment-->";
  while (html.size() < (1u << 20)) html += "<p>Привет, это абзац текста из письма.</p>";
  // Windows identifies HTML by a registered name, not a fixed number, so the format has to be
  // obtained at run time.
  desktop::ClipboardFormat html_format = *clip.clipboard_register_format(u"HTML Format");
  clip.copy(kBrowser, {sim::unicode_text_item("Привет, это абзац текста из письма."), {html_format, html, {}}});

  for (auto _ : state) {
    // Every round saves what the previous round restored, so a failure ends the run instead of
    // timing a changed clipboard.
    auto snapshot = win::save_clipboard(clip, clock, kMain, "Ответ, который вставляем в поле");
    if (!snapshot) {
      state.SkipWithError(snapshot.error().c_str());
      return;
    }
    // Read before the move below: in one call the arguments could be evaluated in either order,
    // and sequence() might see a moved-from snapshot.
    std::uint32_t sequence = snapshot->sequence();
    auto restored = win::restore_clipboard(std::move(*snapshot), sequence, clock);
    if (!restored || !*restored) {
      state.SkipWithError("restore failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(html.size()));
  if (!clip.handle_problems().empty()) state.SkipWithError("handles leaked or misused");
}
BENCHMARK(BM_SaveRestoreHtml1MB);

}  // namespace

BENCHMARK_MAIN();
