/*
 * Checks the two choices made from request headers: NegotiateFormat turns an Accept value into a
 * format and the Content-Type to send, and NegotiateGzip decides from the Accept-Encoding fields
 * whether to compress. Each test is a table of header values with the expected outcome, run
 * through a loop that prints the header on failure. The tables are the place to look up how ties,
 * wildcards, zero qualities and malformed entries are settled.
 */
#include "exposition/negotiation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vigilon::exposition {
namespace {

// Left open at the end: a case appends the escaping scheme here, and the encoding plus the scheme
// to kProto.
constexpr char kText[] = "text/plain; version=0.0.4; charset=utf-8; escaping=";
constexpr char kProto[] =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=";
// Used as a whole header value and also inside longer ones, where a case adds parameters such as
// ;q=0.5 after it.
constexpr char kDelimitedRequest[] =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited";

TEST(NegotiateFormat, ReadsTheAcceptHeader) {
  struct Case {
    std::string accept;
    Format format;
    std::string content_type;
  };
  // Copied into strings because the table joins them to literals with +, which two character
  // arrays do not allow.
  const std::string text = kText, proto = kProto;
  // The escaping scheme is settled apart from the format. In
  // "application/json;escaping=dots,text/plain" the first entry cannot be served, yet its dots is
  // used while the format comes from the second. With q=0.1 on the json entry, text/plain is
  // considered first; it names no scheme, so the default underscores stands. Where two entries
  // name a scheme, as with dots and values, the one ranked first decides. An unknown scheme such
  // as bogus also gives underscores.
  const Case cases[] = {
      {"", Format::Text, text + "underscores"},
      {"*/*", Format::Text, text + "underscores"},
      {"text/plain", Format::Text, text + "underscores"},
      {"text/plain;version=0.0.4", Format::Text, text + "underscores"},
      {"text/plain;version=1.0.0", Format::Text, text + "underscores"},
      {"application/openmetrics-text;version=1.0.0", Format::Text, text + "underscores"},
      {"application/json", Format::Text, text + "underscores"},
      {"garbage", Format::Text, text + "underscores"},
      {kDelimitedRequest, Format::ProtoDelimited, proto + "delimited; escaping=underscores"},
      {"application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text",
       Format::ProtoText, proto + "text; escaping=underscores"},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
       "encoding=compact-text",
       Format::ProtoCompactText, proto + "compact-text; escaping=underscores"},
      // An unknown encoding or message makes the entry count for nothing.
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=json",
       Format::Text, text + "underscores"},
      {"application/vnd.google.protobuf;proto=other.Message;encoding=delimited", Format::Text,
       text + "underscores"},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=json,"
       "text/plain;q=0.1",
       Format::Text, text + "underscores"},
      // Higher quality first.
      {"text/plain;q=0.5," + std::string(kDelimitedRequest), Format::ProtoDelimited,
       proto + "delimited; escaping=underscores"},
      {std::string(kDelimitedRequest) + ";q=0.5,text/plain", Format::Text, text + "underscores"},
      {std::string(kDelimitedRequest) + ";q=0.7,text/plain;q=0.3", Format::ProtoDelimited,
       proto + "delimited; escaping=underscores"},
      // At equal quality, a concrete type before a wildcard; otherwise as written.
      {"*/*," + std::string(kDelimitedRequest), Format::ProtoDelimited,
       proto + "delimited; escaping=underscores"},
      {"text/plain," + std::string(kDelimitedRequest), Format::Text, text + "underscores"},
      {"application/openmetrics-text;version=1.0.0,text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       Format::Text, text + "underscores"},
      // An unreadable quality counts as 0.
      {"text/plain;q=x," + std::string(kDelimitedRequest) + ";q=0.1", Format::ProtoDelimited,
       proto + "delimited; escaping=underscores"},
      // Escaping schemes.
      {"text/plain;escaping=allow-utf-8", Format::Text, text + "allow-utf-8"},
      {"text/plain; escaping=dots", Format::Text, text + "dots"},
      {"text/plain;escaping=values", Format::Text, text + "values"},
      {"text/plain;escaping=bogus", Format::Text, text + "underscores"},
      {std::string(kDelimitedRequest) + ";escaping=allow-utf-8", Format::ProtoDelimited,
       proto + "delimited; escaping=allow-utf-8"},
      {"application/json;escaping=dots,text/plain", Format::Text, text + "dots"},
      {"text/plain;escaping=dots,*/*;escaping=values", Format::Text, text + "dots"},
      {"application/json;escaping=dots;q=0.1,text/plain", Format::Text, text + "underscores"},
      // Types and parameter names in any letter case.
      {"TEXT/Plain;Version=1.0.0,Application/Vnd.Google.Protobuf;"
       "PROTO=io.prometheus.client.MetricFamily;Encoding=delimited",
       Format::ProtoDelimited, proto + "delimited; escaping=underscores"},
      {"Text/Plain;Q=0.5," + std::string(kDelimitedRequest), Format::ProtoDelimited,
       proto + "delimited; escaping=underscores"},
      {"TEXT/PLAIN;ESCAPING=dots", Format::Text, text + "dots"},
  };
  for (const auto& c : cases) {
    // There is no failure result to test for: even an empty or senseless header yields the text
    // format.
    auto negotiated = NegotiateFormat(c.accept);
    EXPECT_EQ(negotiated.format, c.format) << c.accept;
    EXPECT_EQ(negotiated.content_type, c.content_type) << c.accept;
  }
}

TEST(NegotiateGzip, ReadsTheAcceptEncodingHeaders) {
  struct Case {
    // One element per header field as received, so a request without the field (an empty list) and
    // one with an empty value are separate cases.
    std::vector<std::string_view> accept_encoding;
    bool gzip;
  };
  // Gzip has to be accepted with a quality above 0 and above that of identity. At 0.5 against 0.6
  // it loses, at 1 against 1 the tie goes to identity, and at 0.001 against 0 it wins. When
  // identity is not listed, it does not count against gzip, so "deflate, gzip;q=0.5" compresses. A
  // wildcard never selects gzip by itself, but it can beat it: "gzip;q=0.5, *" is sent plain.
  // Entries read before a malformed one still count, so "gzip;q=0.8, identity;q=bad" compresses,
  // while "deflate;q=2, gzip" stops before gzip is reached.
  const Case cases[] = {
      {{}, false},
      {{""}, false},
      {{"gzip"}, true},
      {{"gzip, deflate"}, true},
      {{"deflate, gzip;q=0.5"}, true},
      {{"identity"}, false},
      {{"gzip, identity"}, false},
      {{"identity, gzip"}, false},
      {{"gzip;q=1.0, identity;q=0.5"}, true},
      {{"gzip;q=0.5, identity;q=0.6"}, false},
      {{"gzip;q=0"}, false},
      {{"gzip;q=0.0, deflate"}, false},
      {{"*"}, false},
      {{"*;q=0.5, gzip"}, true},
      {{"gzip;q=0.5, *"}, false},
      {{"identity;q=0, gzip;q=0"}, false},
      {{"identity;q=0, gzip;q=0.001"}, true},
      {{"deflate, br"}, false},
      {{"GZIP"}, true},
      {{"Gzip;Q=0.5, IDENTITY;q=0.4"}, true},
      {{"gzip, Identity"}, false},
      // Several fields count together.
      {{"deflate", "gzip"}, true},
      {{"gzip", "identity"}, false},
      // Reading stops at the first entry that does not fit the grammar.
      {{"gzip;level=1"}, false},
      {{"deflate;q=2, gzip"}, false},
      {{"gzip;q=0.8, identity;q=bad"}, true},
      {{"identity;q=0.5 gzip"}, false},
      {{", gzip"}, false},
  };
  for (const auto& c : cases) {
    std::string joined;
    // Marks where each field ends, so the two fields deflate and gzip print as "deflate | gzip | "
    // and differ from the single field "deflate, gzip".
    for (auto value : c.accept_encoding) joined += std::string(value) + " | ";
    EXPECT_EQ(NegotiateGzip(c.accept_encoding), c.gzip) << joined;
  }
}

}  // namespace
}  // namespace vigilon::exposition
