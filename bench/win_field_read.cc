// Cost of reading the focused field and of a field snapshot against a simulated window of 500
// elements (the simulation's own overhead included, no provider latency).
#include <benchmark/benchmark.h>

#include "platform/sim/builders.h"
#include "platform/sim/desktop.h"
#include "win/field_read.h"
#include "win/field_snapshot.h"

namespace {

struct Fixture {
  Fixture() {
    sim.set_uia_call_cost({});
    const desktop::ProcessId pid = sim.start_process({.image_path = "C:\\Apps\\Chat\\chat.exe"});
    std::vector<sim::ChatLine> lines;
    for (int i = 0; i < 248; ++i) lines.push_back({"message " + std::to_string(i), {120, 120 + i, 1000, 140 + i}});
    sim::ElementSpec composer = sim::edit_field("field", "Type a message", "a draft of a reply to the chat",
                                                {200, 800, 1000, 850});
    composer.focused = true;
    composer.children = {sim::text_item("Ask Codex to do anything", {210, 805, 600, 830})};
    sim::WindowSpec window = sim::messenger_window(pid, {100, 100, 1100, 900}, std::move(lines), composer);
    sim.activate(sim.open_window(std::move(window)));  // 1 + 1 + 248 × 2 + 2 = 500 elements
  }
  sys::VirtualClock clock;
  sim::Desktop sim{clock};
  desktop::ScopedDesktop scoped{sim};
};

void BM_FocusedDraftText(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) benchmark::DoNotOptimize(win::read_focused_draft_text());
}
BENCHMARK(BM_FocusedDraftText);

void BM_FieldSnapshot(benchmark::State& state) {
  Fixture f;
  auto session = win::open_uia_session();
  for (auto _ : state) benchmark::DoNotOptimize(win::capture_field_snapshot(*session, "key", 1));
}
BENCHMARK(BM_FieldSnapshot);

void BM_ComposerSearch(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    f.sim.focus("messages");  // away from the composer, which must be searched for and focused
    benchmark::DoNotOptimize(win::read_focused_composer());
  }
}
BENCHMARK(BM_ComposerSearch);

}  // namespace

BENCHMARK_MAIN();
