// Cost of reading "update-state.json" as start-up does, for the two shapes that grow a file: many
// events, and many unknown keys in one object. Both should grow linearly with the file.
#include <benchmark/benchmark.h>

#include <string>

#include "update/records.h"

namespace {

std::string many_events(std::int64_t n) {
  std::string text = R"({"status":{"phase":"idle"},"events":[)";
  for (std::int64_t i = 0; i < n; ++i) {
    text += (i ? "," : "") + std::string(R"({"id":"update-)") + std::to_string(i) +
            R"(","name":"app_started","ts":1,"props":{"app_version":"1.0.0","platform":"linux"}})";
  }
  return text + "]}";
}

std::string many_keys(std::int64_t n) {
  std::string text = R"({"status":{)";
  for (std::int64_t i = 0; i < n; ++i) text += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":0";
  return text + "}}";
}

template <std::string (*make)(std::int64_t)>
void read_record(benchmark::State& state) {
  const std::string text = make(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(update::parse_data(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.SetComplexityN(state.range(0));
}

BENCHMARK(read_record<many_events>)->RangeMultiplier(4)->Range(1 << 10, 1 << 14)->Complexity();
BENCHMARK(read_record<many_keys>)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

}  // namespace

BENCHMARK_MAIN();
