// Classifying and counting in process: lines/s through the collector, and the memory
// each distinct series costs.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include "loggen/loggen.h"
#include "metrics/auth_collector.h"

namespace {

using vigilon::loggen::Generate;
using vigilon::loggen::Options;
using vigilon::metrics::VigilonCollector;

std::vector<std::string> Lines(const Options& options, std::size_t count) {
  std::vector<std::string> lines;
  lines.reserve(count);
  for (auto& line : Generate(options, count)) lines.push_back(std::move(line.text));
  return lines;
}

// Classify and count a realistic mix: about 70% of the lines match no rule.
void BM_CountRealisticMix(benchmark::State& state) {
  vigilon::classify::CompileRules();
  const auto lines = Lines(Options{}, 200'000);
  std::size_t bytes = 0;
  for (const auto& line : lines) bytes += line.size() + 1;
  VigilonCollector collector;
  for (auto _ : state) {
    for (const auto& line : lines) collector.CountLine(line);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_CountRealisticMix)->Unit(benchmark::kMillisecond);

// Heap bytes per distinct (user, address) series, as a brute-force attack produces them.
void BM_MemoryPerSeries(benchmark::State& state) {
  vigilon::classify::CompileRules();
  const auto series = static_cast<std::size_t>(state.range(0));
  Options options;
  options.matching_share = 1.0;
  options.users = 1000;
  options.addresses = series / 100;  // ten times more pairs than needed: no repeats
  options.sequential_pairs = true;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> lines;
    lines.reserve(series);
    vigilon::loggen::Generator generator(options);
    // Only SSH failures: every line adds a new series to one family.
    while (lines.size() < series) {
      auto line = generator.Next();
      if (line.rule == "authFailed") lines.push_back(std::move(line.text));
    }
    const std::size_t before = mallinfo2().uordblks;
    state.ResumeTiming();
    auto collector = std::make_unique<VigilonCollector>();
    for (const auto& line : lines) collector->CountLine(line);
    state.PauseTiming();
    const std::size_t after = mallinfo2().uordblks;
    state.counters["series"] = static_cast<double>(collector->sshLoginFailCount().ChildCount());
    state.counters["bytes_per_series"] =
        static_cast<double>(after - before) / collector->sshLoginFailCount().ChildCount();
    collector.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MemoryPerSeries)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
