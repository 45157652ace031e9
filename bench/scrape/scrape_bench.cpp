// Cost of one scrape of the metrics endpoint: gathering a collector that holds the
// given number of series (username and ip_address, spread over the four SSH families,
// handed over in no particular order as a hash map would), checking, sorting and
// encoding them, and compressing when asked.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "exporter/registry.h"
#include "exposition/encode.h"
#include "exposition/handler.h"
#include "metrics/vigilon.h"

namespace vigilon::exposition {
namespace {

class SyntheticCollector : public Collector {
 public:
  explicit SyntheticCollector(int series) {
    const char* names[] = {"vigilon_ssh_login_success_total", "vigilon_ssh_login_fail_total",
                           "vigilon_ssh_not_allowed_user_total", "vigilon_ssh_invalid_user_total"};
    for (const char* name : names) {
      families_.push_back({name, "Total number of SSH login attempts", MetricType::Counter, {}});
    }
    std::mt19937 random(42);
    for (int i = 0; i < series; ++i) {
      std::string username = "user" + std::to_string(i % 5000);
      std::string address = "10." + std::to_string(i / 5000 % 256) + "." +
                            std::to_string(random() % 256) + "." + std::to_string(i % 256);
      auto& family = families_[static_cast<std::size_t>(i) % families_.size()];
      family.samples.push_back(
          {{{"username", std::move(username)}, {"ip_address", std::move(address)}},
           static_cast<double>(random() % 100000)});
    }
    for (auto& family : families_)
      std::shuffle(family.samples.begin(), family.samples.end(), random);
  }

  void Collect(std::vector<MetricFamily>& out) const override {
    out.insert(out.end(), families_.begin(), families_.end());
  }

 private:
  std::vector<MetricFamily> families_;
};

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
  if (*accept) request.headers.Add("Accept", accept);
  if (*accept_encoding) request.headers.Add("Accept-Encoding", accept_encoding);
  std::size_t bytes = 0;
  for (auto _ : state) {
    DiscardingWriter w;
    ServeMetrics(registry, request, w);
    if (w.status() != 200) state.SkipWithError("scrape failed");
    bytes = w.bytes();
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}

void BM_ScrapeText(benchmark::State& state) { Scrape(state, "", ""); }
void BM_ScrapeTextGzip(benchmark::State& state) { Scrape(state, "", "gzip"); }
void BM_ScrapeProtoDelimited(benchmark::State& state) {
  Scrape(state,
         "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited",
         "");
}

// The same text scrape over the exporter's own collector and counter families, as the
// metrics endpoint sees them: failed SSH logins from distinct (user, address) pairs.
void BM_ScrapeCountedText(benchmark::State& state) {
  auto collector = metrics::NewVigilonCollector();
  for (int i = 0; i < state.range(0); ++i) {
    const std::string user = "user" + std::to_string(i % 1000);
    const std::string address =
        "10.0." + std::to_string(i / 1000 % 256) + "." + std::to_string(i / 1000 / 256);
    collector->Count({metrics::RuleKind::AuthFailed, user, address});
  }
  auto members = exporter::NewRegistry();
  members->Register(collector);
  Registry registry;
  registry.Register(members);
  http::IncomingRequest request;
  request.method = "GET";
  request.path = request.target = "/metrics";
  for (auto _ : state) {
    DiscardingWriter w;
    ServeMetrics(registry, request, w);
    if (w.status() != 200) state.SkipWithError("scrape failed");
  }
}

// The parts of a text scrape on their own: collection alone, gathering (collection,
// checks and sorting) and encoding of an already gathered result.
void BM_Collect(benchmark::State& state) {
  SyntheticCollector collector(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<MetricFamily> families;
    collector.Collect(families);
    benchmark::DoNotOptimize(families.data());
  }
}

void BM_Gather(benchmark::State& state) {
  Registry registry;
  registry.Register(std::make_shared<SyntheticCollector>(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto result = registry.Gather();
    benchmark::DoNotOptimize(result.families.data());
  }
}

void BM_EncodeText(benchmark::State& state) {
  Registry registry;
  registry.Register(std::make_shared<SyntheticCollector>(static_cast<int>(state.range(0))));
  auto result = registry.Gather();
  for (auto _ : state) {
    auto body = Encode(result.families, Format::Text);
    benchmark::DoNotOptimize(body.data());
  }
}

BENCHMARK(BM_Collect)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gather)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeText)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrapeCountedText)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrapeText)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrapeTextGzip)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrapeProtoDelimited)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vigilon::exposition

BENCHMARK_MAIN();
