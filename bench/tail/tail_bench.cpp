// Reads a pre-written file of 1,000,000 lines through the follower, from Open to the
// last line, and reports lines per second; and skips a gigabyte without a line feed,
// reporting the peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "source/file/follower.h"

namespace {

constexpr int64_t kLines = 1'000'000;

// A file of kLines lines made by line_for(i), removed at exit.
class LineFile {
 public:
  template <class LineFor>
  explicit LineFile(const char* name, LineFor line_for)
      : path_((std::filesystem::temp_directory_path() /
               (std::string(name) + "." + std::to_string(::getpid())))
                  .string()) {
    std::ofstream out(path_, std::ios::binary);
    for (int64_t i = 0; i < kLines; ++i) out << line_for(i) << '\n';
  }
  ~LineFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void FollowWholeFile(benchmark::State& state, const LineFile& file) {
  int64_t bytes = 0;
  for (auto _ : state) {
    auto opened = vigilon::source::file::Follower::Open(file.path());
    if (!opened) {
      state.SkipWithError(opened.error().message().c_str());
      return;
    }
    vigilon::source::file::Follower& follower = *opened.value();
    int64_t lines = 0;
    follower.Run([&](std::string_view line) {
      bytes += static_cast<int64_t>(line.size()) + 1;
      benchmark::DoNotOptimize(line.data());
      if (++lines == kLines) follower.Stop();
    });
    if (lines != kLines) state.SkipWithError("not every line was delivered");
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  state.SetBytesProcessed(bytes);
}

void BM_FollowShortLines(benchmark::State& state) {
  static const LineFile file("tail_bench_short",
                             [](int64_t i) { return "line " + std::to_string(i); });
  FollowWholeFile(state, file);
}
BENCHMARK(BM_FollowShortLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FollowAuthLogLines(benchmark::State& state) {
  static const LineFile file("tail_bench_auth", [](int64_t i) {
    return "Mar  3 10:15:01 web1 sshd[" + std::to_string(800 + i % 1000) +
           "]: Accepted publickey for alice from 10.0.0." + std::to_string(i % 250) +
           " port 52144 ssh2";
  });
  FollowWholeFile(state, file);
}
BENCHMARK(BM_FollowAuthLogLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// A gigabyte without a line feed, as a sparse file left by copytruncate under a writer
// that does not append, then one line: the follower must skip the first and deliver the
// second without holding the gigabyte. Reports the process's peak resident memory.
void BM_SkipGigabyteWithoutLineFeed(benchmark::State& state) {
  constexpr off_t kHole = off_t{1} << 30;
  const std::string path =
      (std::filesystem::temp_directory_path() / ("tail_bench_hole." + std::to_string(::getpid())))
          .string();
  { std::ofstream out(path, std::ios::binary); }
  if (::truncate(path.c_str(), kHole) != 0) {
    state.SkipWithError("cannot make the sparse file");
    return;
  }
  std::ofstream(path, std::ios::binary | std::ios::app) << "\nafter\n";
  for (auto _ : state) {
    auto opened = vigilon::source::file::Follower::Open(path, {.notices = [](std::string_view) {}});
    if (!opened) {
      state.SkipWithError(opened.error().message().c_str());
      break;
    }
    vigilon::source::file::Follower& follower = *opened.value();
    follower.Run([&](std::string_view line) {
      if (line == "after") follower.Stop();
    });
    if (follower.source_stats().lines_skipped != 1)
      state.SkipWithError("the long line was not skipped");
  }
  std::remove(path.c_str());
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
  state.SetBytesProcessed(state.iterations() * kHole);
}
BENCHMARK(BM_SkipGigabyteWithoutLineFeed)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
