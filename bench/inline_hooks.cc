// Cost of the keyboard hook procedure per key event: every keystroke of the desktop waits for it.
// Run as a Google Benchmark for time; with VUVO_HOOK_EVENTS=N it instead handles N key-downs in a
// plain loop and exits, so that bench/hook-instructions.sh can count instructions per event.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "inline/channel.h"
#include "inline/hooks.h"
#include "inline/shared.h"

namespace {

namespace vk = desktop::vk;

// The desktop as the hook sees it in the common case: no modifier held, the target in front.
class BenchEnv final : public inline_::HookEnv {
 public:
  std::int16_t key_state(std::uint16_t) noexcept override { return 0; }
  std::uintptr_t foreground_window() noexcept override { return 42; }
  bool try_post(inline_::InlineRuntimeMessage&& message) noexcept override {
    return channel.try_send(std::move(message));
  }
  std::uint64_t wall_ms() noexcept override { return 1'700'000'000'000; }
  std::uint64_t now_ms() noexcept override { return 1'000; }
  inline_::RuntimeChannel channel;
};

// A letter typed while a suggestion is shown: the most work a common key does (generation,
// flag, modifier reads and one queued EditKey). The runtime's side empties the channel.
void type_letter(BenchEnv& env) {
  inline_::suggestion_ready.store(true);
  auto verdict = inline_::inline_keyboard_hook(env, 0, desktop::KeyMessage::KeyDown, {.vk = 'K'});
  benchmark::DoNotOptimize(verdict);
  benchmark::DoNotOptimize(env.channel.try_recv());
}

void BM_LetterWithSuggestionShown(benchmark::State& state) {
  BenchEnv env;
  inline_::target_window.store(42);
  for (auto _ : state) type_letter(env);
}
BENCHMARK(BM_LetterWithSuggestionShown);

// The key with no field followed: the hook only looks and passes.
void BM_KeyWithoutTarget(benchmark::State& state) {
  BenchEnv env;
  inline_::target_window.store(0);
  for (auto _ : state) {
    auto verdict = inline_::inline_keyboard_hook(env, 0, desktop::KeyMessage::KeyDown, {.vk = 'K'});
    benchmark::DoNotOptimize(verdict);
  }
}
BENCHMARK(BM_KeyWithoutTarget);

}  // namespace

int main(int argc, char** argv) {
  if (const char* events = std::getenv("VUVO_HOOK_EVENTS")) {
    BenchEnv env;
    inline_::target_window.store(42);
    const long n = std::strtol(events, nullptr, 10);
    for (long i = 0; i < n; ++i) type_letter(env);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
