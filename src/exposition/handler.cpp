#include "exposition/handler.h"

#include <string_view>
#include <vector>

#include "common/ascii.h"
#include "exposition/encode.h"
#include "exposition/gzip.h"
#include "exposition/negotiation.h"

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
    std::string body = Encode(gathered.families, negotiated.format);
    // Should compression ever fail, the body goes out uncompressed.
    if (auto compressed = Gzip(body)) {
      body = std::move(*compressed);
      w.Header().Set("Content-Encoding", "gzip");
    }
    w.WriteHeader(200);
    (void)w.Write(body);
    return;
  }
  w.WriteHeader(200);
  // Written piece by piece as it is encoded; the first failed write ends the reply.
  Output out([&w](std::string_view piece) { return !w.Write(piece).has_value(); });
  Encode(out, gathered.families, negotiated.format);
  out.Finish();
}

}  // namespace vigilon::exposition
