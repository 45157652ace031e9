// Checking a scrape URI: the target of an HTTP request line with an http or https
// scheme.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace vigilon::config {

// The parts of a request target that the checks look at.
struct RequestUri {
  std::string scheme;  // lower case; empty for an absolute path
  std::string host;    // with its port, percent-escapes decoded
  std::string path;    // percent-escapes decoded
  std::string query;   // as written, without "?"
};

// Parses an absolute URL ("http://host:8080/metrics", "mailto:x") or an absolute path
// ("/metrics", "*"). Errors read `parse "<text>": <reason>` with the text quoted as %q.
Result<RequestUri> ParseRequestUri(std::string_view text);

// Success for a request target with scheme http or https (in any case). Otherwise
// "invalid URI format: " followed by the parser's error, or "unsupported scheme: " and
// the scheme (nothing after it for an absolute path).
Status ValidateURI(std::string_view uri);

}  // namespace vigilon::config
