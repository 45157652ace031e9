// What the self-metrics add to each scrape: one collection, /proc reads included.
#include <benchmark/benchmark.h>

#include <vector>

#include "selfmetrics/self_collector.h"

namespace {

using vigilon::selfmetrics::SelfCollector;

// Times Collect on one SelfCollector built before the loop. Its callbacks return constants, so the
// result reflects the collector's own work and not that of a running log source, and DoNotOptimize
// keeps the unused families from being optimised away.
void BM_CollectSelfMetrics(benchmark::State& state) {
  SelfCollector collector({.state = [] { return vigilon::source::SourceState::kFollowing; },
                           .stats = [] { return vigilon::source::SourceStats{}; },
                           .lines_matched = [] { return std::uint64_t{0}; },
                           .version = "1.0.0"});
  for (auto _ : state) {
    std::vector<vigilon::exposition::MetricFamily> families;
    collector.Collect(families);
    benchmark::DoNotOptimize(families);
  }
}
BENCHMARK(BM_CollectSelfMetrics)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
