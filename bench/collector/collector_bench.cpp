// Classifying and counting in process: lines/s through the collector on a realistic
// mix, on a brute-force mix with many series, and on a mix where nearly every SSH line
// is a new series; the brute-force mix through each rule set (BM_CountRuleSet/<set>,
// or over the log given as --log=FILE); and the memory each distinct series costs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "loggen/loggen.h"
#include "metrics/auth_collector.h"
#include "rulesets/rule_sets.h"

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

// Counts the lines into a fresh collector per iteration, so that every iteration
// creates the same series; in batches, as the exporter counts them. Full batches are
// counted on the collector's own thread: the counting benchmarks report rates by wall
// time, since the CPU column has the calling thread only.
void CountFresh(benchmark::State& state, const std::vector<std::string>& lines,
                const std::shared_ptr<const vigilon::classify::RuleSet>& rules) {
  std::size_t series = 0;
  for (auto _ : state) {
    auto collector =
        std::make_unique<VigilonCollector>(rules, vigilon::classify::Timestamps::kTraditional);
    for (const auto& line : lines) collector->CountLineLater(line);
    collector->Flush();
    state.PauseTiming();
    series = 0;
    collector->ForEachFamily([&series](const auto& family) { series += family.ChildCount(); });
    collector.reset();
    state.ResumeTiming();
  }
  state.counters["series"] = static_cast<double>(series);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}

void CountFresh(benchmark::State& state, const Options& options, std::size_t count) {
  vigilon::classify::CompileRules();
  CountFresh(state, Lines(options, count), vigilon::classify::RuleSet::Standard());
}

// A rule set's classifying and counting of the brute-force mix (or of --log=FILE):
// the ten, the extended set, the extended set with fifty operator rules.
void BM_CountRuleSet(benchmark::State& state, std::string_view name) {
  CountFresh(state, vigilon::bench::BenchLines(), vigilon::bench::RuleSetNamed(name));
}

// Classify and count a realistic mix: about 70% of the lines match no rule.
void BM_CountRealisticMix(benchmark::State& state) {
  vigilon::classify::CompileRules();
  const auto lines = Lines(Options{}, 200'000);
  std::size_t bytes = 0;
  for (const auto& line : lines) bytes += line.size() + 1;
  VigilonCollector collector;
  for (auto _ : state) {
    for (const auto& line : lines) collector.CountLineLater(line);
    collector.Flush();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_CountRealisticMix)->Unit(benchmark::kMillisecond)->UseRealTime();

// A brute-force attack: half the lines are events, drawn from 50,000 user names and
// 5,000 addresses; a million lines give several hundred thousand series.
void BM_CountBruteForce(benchmark::State& state) {
  Options options;
  options.users = 50'000;
  options.addresses = 5'000;
  options.matching_share = 0.54;
  CountFresh(state, options, 1'000'000);
}
BENCHMARK(BM_CountBruteForce)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every SSH event is a new (user, address) pair.
void BM_CountNewSeries(benchmark::State& state) {
  Options options;
  options.users = 1'000;
  options.addresses = 10'000;
  options.matching_share = 0.54;
  options.sequential_pairs = true;
  CountFresh(state, options, 1'000'000);
}
BENCHMARK(BM_CountNewSeries)->Unit(benchmark::kMillisecond)->UseRealTime();

// Resident bytes of the process: the counters map big tables of their own, which the
// heap's figures would not show.
std::size_t ResidentBytes() {
  std::size_t pages = 0;
  std::size_t resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Resident bytes per distinct (user, address) series, as a brute-force attack produces
// them: after counting, and after the first scrape has put the series in exposition
// order.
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
    const std::size_t before = ResidentBytes();
    state.ResumeTiming();
    auto collector = std::make_unique<VigilonCollector>();
    for (const auto& line : lines) collector->CountLineLater(line);
    collector->Flush();
    state.PauseTiming();
    const auto& family = collector->sshLoginFailCount();
    const double children = static_cast<double>(family.ChildCount());
    state.counters["series"] = children;
    state.counters["bytes_per_series"] = static_cast<double>(ResidentBytes() - before) / children;
    {
      std::vector<vigilon::exposition::MetricFamily> gathered;
      family.Collect(gathered);
      state.counters["bytes_per_series_scraped"] =
          static_cast<double>(ResidentBytes() - before) / children;
    }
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

int main(int argc, char** argv) {
  vigilon::bench::TakeLogArgument(argc, argv);
  for (std::string_view name : vigilon::bench::kRuleSetNames) {
    benchmark::RegisterBenchmark(("BM_CountRuleSet/" + std::string(name)).c_str(), BM_CountRuleSet,
                                 name)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
