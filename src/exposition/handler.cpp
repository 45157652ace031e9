#include "exposition/handler.h"

#include <array>
#include <atomic>
#include <string_view>
#include <vector>

#include "common/ascii.h"
#include "exposition/encode.h"
#include "exposition/gzip.h"
#include "exposition/negotiation.h"
#include "http/reply_buffer.h"

namespace vigilon::exposition {
namespace {

// Every "Accept-Encoding" field value, in order.
std::vector<std::string_view> AcceptEncodings(const http::Headers& headers) {
  std::vector<std::string_view> values;
  for (const auto& [name, value] : headers.fields()) {
    if (EqualsIgnoringAsciiCase(name, "Accept-Encoding")) values.push_back(value);
  }
  return values;
}

// The length of the last uncompressed body in each format. The next is likely about as
// long: making room for a little more up front spares growing the body by doubling,
// which holds up to three times its length while it grows.
std::array<std::atomic<std::size_t>, 4> last_body_size;
static_assert(static_cast<std::size_t>(Format::ProtoCompactText) + 1 == last_body_size.size());

std::atomic<std::size_t>& LastBodySize(Format format) {
  return last_body_size[static_cast<std::size_t>(format)];
}

std::size_t ExpectedBodySize(Format format, const std::vector<MetricFamily>& families) {
  const std::size_t last = LastBodySize(format).load(std::memory_order_relaxed);
  if (last != 0) return last + last / 16;
  // Before the first body, a generous guess: room that is never written to costs
  // address space, not memory.
  std::size_t series = 0;
  for (const MetricFamily& family : families) series += family.size();
  return series * 128;
}

}  // namespace

void ServeMetrics(const Registry& registry, const http::IncomingRequest& request,
                  http::ResponseWriter& w) {
  GatherResult gathered = registry.Gather();
  if (!gathered.errors.empty()) {
    w.Header().Remove("Content-Encoding");
    http::PlainTextError(
        w, "An error has occurred while serving metrics:\n\n" + JoinErrors(gathered.errors), 500);
    return;
  }
  NegotiatedFormat negotiated = NegotiateFormat(request.headers.Get("Accept"));
  w.Header().Set("Content-Type", negotiated.content_type);
  if (NegotiateGzip(AcceptEncodings(request.headers))) {
    std::string body =
        http::TakeReplyBuffer(ExpectedBodySize(negotiated.format, gathered.families));
    Output out = Output::AppendingTo(body);
    Encode(out, gathered.families, negotiated.format);
    out.Finish();
    LastBodySize(negotiated.format).store(body.size(), std::memory_order_relaxed);
    // Should compression ever fail, the body goes out uncompressed.
    if (auto compressed = Gzip(body)) {
      http::GiveBackReplyBuffer(std::move(body));
      body = std::move(*compressed);
      w.Header().Set("Content-Encoding", "gzip");
    }
    w.WriteHeader(200);
    (void)w.Write(body);
    return;
  }
  w.WriteHeader(200);
  w.ExpectBodySize(ExpectedBodySize(negotiated.format, gathered.families));
  // Written piece by piece as it is encoded; the first failed write ends the reply.
  std::size_t written = 0;
  Output out([&w, &written](std::string_view piece) {
    written += piece.size();
    return !w.Write(piece).has_value();
  });
  Encode(out, gathered.families, negotiated.format);
  if (out.Finish()) LastBodySize(negotiated.format).store(written, std::memory_order_relaxed);
}

}  // namespace vigilon::exposition
