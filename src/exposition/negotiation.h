// Content negotiation of a scrape: which exposition format the "Accept" header asks
// for, and whether "Accept-Encoding" makes the body gzip-compressed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vigilon::exposition {

enum class Format { Text, ProtoDelimited, ProtoText, ProtoCompactText };

struct NegotiatedFormat {
  Format format = Format::Text;
  // The format's media type followed by "; escaping=" and the escaping scheme.
  std::string content_type;
};

// Reads the "Accept" value as media ranges in order of preference (higher quality
// first; at equal quality a concrete type before a wildcard; otherwise as written).
// An `escaping` parameter of "allow-utf-8", "underscores", "dots" or "values" on any
// entry up to the chosen one sets the scheme (default "underscores"). The first entry
// naming the protocol-buffer MetricFamily type with a known encoding, or text/plain
// without version or with version 0.0.4, chooses the format; the text format otherwise.
NegotiatedFormat NegotiateFormat(std::string_view accept);

// Takes the "Accept-Encoding" field values in order. The offers "identity" then "gzip"
// each get the quality of every entry naming them or "*", and an offer wins only with
// a quality strictly above the best so far; true when gzip wins with a quality above 0.
bool NegotiateGzip(const std::vector<std::string_view>& accept_encoding);

}  // namespace vigilon::exposition
