#include "exposition/handler.h"

#include <string_view>
#include <vector>

#include "exposition/encode.h"
#include "exposition/gzip.h"
#include "exposition/negotiation.h"

namespace vigilon::exposition {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Every "Accept-Encoding" field value, in order.
std::vector<std::string_view> AcceptEncodings(const http::Headers& headers) {
  std::vector<std::string_view> values;
  for (const auto& [name, value] : headers.fields()) {
    if (EqualsIgnoringCase(name, "Accept-Encoding")) values.push_back(value);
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
  std::string body = Encode(gathered.families, negotiated.format);
  bool gzip = NegotiateGzip(AcceptEncodings(request.headers));
  if (gzip) {
    // Should compression ever fail, the body goes out uncompressed.
    auto compressed = Gzip(body);
    if (compressed) {
      body = std::move(*compressed);
    } else {
      gzip = false;
    }
  }
  w.Header().Set("Content-Type", negotiated.content_type);
  if (gzip) w.Header().Set("Content-Encoding", "gzip");
  w.WriteHeader(200);
  if (!body.empty()) (void)w.Write(body);
}

}  // namespace vigilon::exposition
