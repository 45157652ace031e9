// Cost of one scrape of the metrics endpoint, gathering through encoding and
// compressing when asked: over the exporter's own counter families (BM_*Counted*), and
// over a collector that hands over samples (username and ip_address, spread over the
// four SSH families, in no particular order), which go through the checks and sorting
// sample by sample.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "classify/event_table.h"
#include "exporter/registry.h"
#include "exposition/encode.h"
#include "exposition/handler.h"
#include "metrics/auth_collector.h"

namespace vigilon::exposition {
namespace {

// Measures scrapes through two setups that end in the same ServeMetrics call: Scrape registers a
// SyntheticCollector, while ScrapeCounted fills the exporter's own collector and puts it behind a
// second registry. The request headers select format and compression, and the body goes to a
// DiscardingWriter, so no network or disk time is included. BM_Collect, BM_Gather and
// BM_EncodeText time single stages over the synthetic series, which helps to tell where a change
// in scrape time comes from. Building the series is kept out of the measured time throughout.
constexpr const char* kDelimited =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
    "encoding=delimited";

// Builds its samples once, in the constructor, so that the timed code pays for handing them over
// but not for making them.
class SyntheticCollector : public Collector {
 public:
  explicit SyntheticCollector(int series) {
    const char* names[] = {"vigilon_ssh_login_success_total", "vigilon_ssh_login_fail_total",
                           "vigilon_ssh_not_allowed_user_total", "vigilon_ssh_invalid_user_total"};
    for (const char* name : names) {
      families_.push_back({name, "Total number of SSH login attempts", MetricType::Counter, {}});
    }
    // The fixed seed gives the same addresses and values in every run, which keeps results
    // comparable.
    std::mt19937 random(42);
    for (int i = 0; i < series; ++i) {
      // User name and second address byte together identify i up to 1,280,000 (5000 * 256), so
      // below that no two samples share their labels, whatever the random byte is. For i = 12345
      // they are user2345 and 10.2.x.57, and the sample goes to family 12345 % 4 = 1.
      std::string username = "user" + std::to_string(i % 5000);
      std::string address = "10." + std::to_string(i / 5000 % 256) + "." +
                            std::to_string(random() % 256) + "." + std::to_string(i % 256);
      auto& family = families_[static_cast<std::size_t>(i) % families_.size()];
      family.samples.push_back(
          {{{"username", std::move(username)}, {"ip_address", std::move(address)}},
           static_cast<double>(random() % 100000)});
    }
    // Without the shuffle the user names would arrive in a regular pattern, and gathering would
    // sort input that is easier than intended.
    for (auto& family : families_)
      std::shuffle(family.samples.begin(), family.samples.end(), random);
  }

  // Copies every family with its samples, leaving the stored ones unchanged for the next
  // iteration. This copy is what BM_Collect measures, and it is part of each synthetic gather and
  // scrape.
  void Collect(std::vector<MetricFamily>& out) const override {
    out.insert(out.end(), families_.begin(), families_.end());
  }

 private:
  std::vector<MetricFamily> families_;
};

// Keeps only the size of the body. The status starts at 0, so a handler that never calls
// WriteHeader fails the callers' check for 200.
class DiscardingWriter : public http::ResponseWriter {
 public:
  http::Headers& Header() override { return headers_; }
  void WriteHeader(int status) override { status_ = status; }
  Status Write(std::string_view data) override {
    bytes_ += data.size();
    return std::nullopt;
  }
  std::size_t bytes() const { return bytes_; }
  int status() const { return status_; }

 private:
  http::Headers headers_;
  int status_ = 0;
  std::size_t bytes_ = 0;
};

void Scrape(benchmark::State& state, const char* accept, const char* accept_encoding) {
  Registry registry;
  registry.Register(std::make_shared<SyntheticCollector>(static_cast<int>(state.range(0))));
  http::IncomingRequest request;
  request.method = "GET";
  request.path = request.target = "/metrics";
  // An empty string means that the header is left out, not sent with an empty value; the same
  // holds for Accept-Encoding.
  if (*accept) request.headers.Add("Accept", accept);
  if (*accept_encoding) request.headers.Add("Accept-Encoding", accept_encoding);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A fresh writer for each iteration keeps the byte count to one body; a shared one would add
    // them up.
    DiscardingWriter w;
    ServeMetrics(registry, request, w);
    if (w.status() != 200) state.SkipWithError("scrape failed");
    bytes = w.bytes();
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}

void BM_ScrapeText(benchmark::State& state) { Scrape(state, "", ""); }
void BM_ScrapeTextGzip(benchmark::State& state) { Scrape(state, "", "gzip"); }
void BM_ScrapeProtoDelimited(benchmark::State& state) { Scrape(state, kDelimited, ""); }

// The exporter's own collector holding that many series, spread evenly over the ten
// families with user names user%07d and addresses 10.a.b.c.
std::shared_ptr<metrics::VigilonCollector> CountedCollector(int series) {
  auto collector = metrics::NewVigilonCollector();
  for (int i = 0; i < series; ++i) {
    const std::string user = fmt::format("user{:07d}", i);
    const std::string address = fmt::format("10.{}.{}.{}", i >> 16 & 255, i >> 8 & 255, i & 255);
    collector->Count({classify::kRuleKinds[static_cast<std::size_t>(i % 10)], user, address});
  }
  return collector;
}

// The collector joins the exporter's registry, which is then registered as a single collector of
// the outer one, the registry that ServeMetrics is given.
std::unique_ptr<Registry> CountedRegistry(std::shared_ptr<metrics::VigilonCollector> collector) {
  auto members = exporter::NewRegistry();
  members->Register(std::move(collector));
  auto registry = std::make_unique<Registry>();
  registry->Register(members);
  return registry;
}

// A scrape of series that earlier scrapes have already seen, as at every scrape but
// the first.
void ScrapeCounted(benchmark::State& state, const char* accept, const char* accept_encoding) {
  auto registry = CountedRegistry(CountedCollector(static_cast<int>(state.range(0))));
  http::IncomingRequest request;
  request.method = "GET";
  request.path = request.target = "/metrics";
  if (*accept) request.headers.Add("Accept", accept);
  if (*accept_encoding) request.headers.Add("Accept-Encoding", accept_encoding);
  {
    // This untimed scrape puts the series in exposition order, so that the loop does not include
    // the work that BM_FirstScrapeCountedText measures.
    DiscardingWriter first;
    ServeMetrics(*registry, request, first);
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    DiscardingWriter w;
    ServeMetrics(*registry, request, w);
    if (w.status() != 200) state.SkipWithError("scrape failed");
    bytes = w.bytes();
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}

void BM_ScrapeCountedText(benchmark::State& state) { ScrapeCounted(state, "", ""); }
void BM_ScrapeCountedTextGzip(benchmark::State& state) { ScrapeCounted(state, "", "gzip"); }
void BM_ScrapeCountedProtoDelimited(benchmark::State& state) {
  ScrapeCounted(state, kDelimited, "");
}

// The first scrape after the series were counted, which puts them in exposition order.
void BM_FirstScrapeCountedText(benchmark::State& state) {
  for (auto _ : state) {
    // Collector and registry are rebuilt for every iteration because only the first scrape has to
    // order the series; with a reused registry, later iterations would time the repeated case
    // instead. Counting the series happens while the clock is paused.
    state.PauseTiming();
    auto registry = CountedRegistry(CountedCollector(static_cast<int>(state.range(0))));
    http::IncomingRequest request;
    DiscardingWriter w;
    state.ResumeTiming();
    ServeMetrics(*registry, request, w);
    if (w.status() != 200) state.SkipWithError("scrape failed");
  }
}

// The parts of a text scrape on their own: collection alone, gathering (collection,
// checks and sorting) and encoding of an already gathered result.
void BM_Collect(benchmark::State& state) {
  SyntheticCollector collector(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The vector starts empty each time because Collect appends; a reused one would grow with
    // every iteration.
    std::vector<MetricFamily> families;
    collector.Collect(families);
    benchmark::DoNotOptimize(families.data());
  }
}

void BM_Gather(benchmark::State& state) {
  Registry registry;
  registry.Register(std::make_shared<SyntheticCollector>(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    // Includes the collector's copy, so the time beyond that of BM_Collect at the same size is
    // roughly the cost of checks and sorting.
    auto result = registry.Gather();
    benchmark::DoNotOptimize(result.families.data());
  }
}

void BM_EncodeText(benchmark::State& state) {
  Registry registry;
  registry.Register(std::make_shared<SyntheticCollector>(static_cast<int>(state.range(0))));
  // Gathered once, before the loop, so that only encoding is timed, without compression or the
  // handler.
  auto result = registry.Gather();
  for (auto _ : state) {
    auto body = Encode(result.families, Format::Text);
    benchmark::DoNotOptimize(body.data());
  }
}

// Each argument is the total number of series, read as state.range(0), not the number per family:
// 10000 gives 2500 samples in each of the four synthetic families.
BENCHMARK(BM_Collect)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gather)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeText)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrapeCountedText)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrapeCountedTextGzip)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrapeCountedProtoDelimited)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstScrapeCountedText)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrapeText)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrapeTextGzip)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrapeProtoDelimited)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vigilon::exposition

BENCHMARK_MAIN();
