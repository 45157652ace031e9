// gzip of the text exposition of 100,000 series: libdeflate as replies use it, and
// at its level 6, against zlib's deflate at its default level 6, which replies used
// before. Output bytes are reported beside the time.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <libdeflate.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "exposition/encode.h"
#include "exposition/gzip.h"
#include "exposition/registry.h"
#include "metrics/counter_family.h"

namespace vigilon::exposition {
namespace {

// The text exposition of 100,000 (username, ip_address) series.
std::string Body() {
  // Builds the body through the real counter family and encoder, so the compressors see the
  // repetition of metric and label names that a scrape has.
  metrics::CounterFamily family("vigilon_ssh_login_fail_total",
                                "Total number of failed SSH login attempts",
                                {"username", "ip_address"});
  for (int i = 0; i < 100'000; ++i) {
    // The index is spread over three address bytes, which keeps every pair distinct: 99,999
    // becomes user0099999 and 10.1.134.159.
    family.Increment({fmt::format("user{:07d}", i),
                      fmt::format("10.{}.{}.{}", i >> 16 & 255, i >> 8 & 255, i & 255)});
  }
  std::vector<MetricFamily> families;
  family.Collect(families);
  return Encode(Normalize(std::move(families)).families, Format::Text);
}

std::string ZlibGzip(const std::string& data) {
  z_stream stream{};
  // Adding 16 to the window bits asks for a gzip header and trailer instead of the zlib ones; 15
  // is the largest window, 32 KiB. The zeroed stream selects zlib's default allocators.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The bound depends on the parameters set by deflateInit2, so it is asked for afterwards. With
  // that much room, a single deflate call with Z_FINISH can complete the stream.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // Cuts the buffer from the bound down to the bytes written.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

void BM_GzipLibdeflate(benchmark::State& state) {
  const std::string body = Body();
  std::size_t size = 0;
  for (auto _ : state) size = Gzip(body)->size();
  state.counters["in_bytes"] = static_cast<double>(body.size());
  state.counters["out_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_GzipLibdeflate)->Unit(benchmark::kMillisecond);

// Compressor and output buffer are made once, before the loop, so only compression is timed.
// ZlibGzip sets up its stream and buffer anew in each iteration.
void BM_GzipLibdeflateLevel6(benchmark::State& state) {
  const std::string body = Body();
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  std::string out(libdeflate_gzip_compress_bound(compressor, body.size()), '\0');
  std::size_t size = 0;
  for (auto _ : state) {
    // libdeflate returns 0 when the output does not fit, which the buffer of bound size rules out.
    size = libdeflate_gzip_compress(compressor, body.data(), body.size(), out.data(), out.size());
  }
  libdeflate_free_compressor(compressor);
  state.counters["in_bytes"] = static_cast<double>(body.size());
  state.counters["out_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_GzipLibdeflateLevel6)->Unit(benchmark::kMillisecond);

void BM_GzipZlib(benchmark::State& state) {
  const std::string body = Body();
  std::size_t size = 0;
  for (auto _ : state) size = ZlibGzip(body).size();
  state.counters["in_bytes"] = static_cast<double>(body.size());
  state.counters["out_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_GzipZlib)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vigilon::exposition

BENCHMARK_MAIN();
