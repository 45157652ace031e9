#include "config/uri.h"

#include <gtest/gtest.h>

namespace vigilon::config {
namespace {

TEST(ValidateURI, AcceptsHttpAndHttpsInAnyCase) {
  for (const char* uri :
       {"http://host/", "https://host:9100/metrics", "HTTP://host/", "HtTpS://host",
        "http://user:secret@host/", "http://[::1]:8080/metrics", "http://[fe80::1%25eth0]/",
        "http://host/path?query=1", "http://host/a%20b", "http://h%C3%A9st/", "http:opaque"}) {
    const Status status = ValidateURI(uri);
    EXPECT_FALSE(status) << uri << ": " << status->message();
  }
}

TEST(ValidateURI, RefusesOtherSchemesAndAbsolutePaths) {
  const struct {
    const char* uri;
    const char* error;
  } cases[] = {
      {"ftp://host/", "unsupported scheme: ftp"},
      {"FTP://host/", "unsupported scheme: ftp"},
      {"/metrics", "unsupported scheme: "},
      {"*", "unsupported scheme: "},
      {"localhost:8080", "unsupported scheme: localhost"},
      {"unix:///run/x.sock", "unsupported scheme: unix"},
  };
  for (const auto& c : cases) {
    const Status status = ValidateURI(c.uri);
    ASSERT_TRUE(status) << c.uri;
    EXPECT_EQ(status->message(), c.error) << c.uri;
  }
}

TEST(ValidateURI, RefusesWhatTheUrlParserRefuses) {
  const struct {
    const char* uri;
    const char* error;
  } cases[] = {
      {"", R"(invalid URI format: parse "": empty url)"},
      {"localhost/metrics",
       R"(invalid URI format: parse "localhost/metrics": invalid URI for request)"},
      {"://host", R"(invalid URI format: parse "://host": missing protocol scheme)"},
      {"http://host:port/",
       R"(invalid URI format: parse "http://host:port/": invalid port ":port" after host)"},
      {"http://[::1/", R"(invalid URI format: parse "http://[::1/": missing ']' in host)"},
      {"http://[::1]x/",
       R"(invalid URI format: parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://ho st/",
       R"(invalid URI format: parse "http://ho st/": invalid character " " in host name)"},
      {"http://h%41/", R"(invalid URI format: parse "http://h%41/": invalid URL escape "%41")"},
      {"http://host/%zz",
       R"(invalid URI format: parse "http://host/%zz": invalid URL escape "%zz")"},
      {"http://host/%4", R"(invalid URI format: parse "http://host/%4": invalid URL escape "%4")"},
      {"http://a b@host/",
       R"(invalid URI format: parse "http://a b@host/": net/url: invalid userinfo)"},
      {"http://host/\n",
       R"(invalid URI format: parse "http://host/\n": net/url: invalid control character in URL)"},
  };
  for (const auto& c : cases) {
    const Status status = ValidateURI(c.uri);
    ASSERT_TRUE(status) << c.uri;
    EXPECT_EQ(status->message(), c.error) << c.uri;
  }
}

TEST(ParseRequestUri, SplitsSchemeHostPathAndQuery) {
  const Result<RequestUri> uri = ParseRequestUri("HTTPS://user@Example.org:9100/a%2Fb?x=1&y");
  ASSERT_TRUE(uri) << uri.error().message();
  EXPECT_EQ(uri->scheme, "https");
  EXPECT_EQ(uri->host, "Example.org:9100");
  EXPECT_EQ(uri->path, "/a/b");
  EXPECT_EQ(uri->query, "x=1&y");

  const Result<RequestUri> path = ParseRequestUri("/metrics?");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->scheme, "");
  EXPECT_EQ(path->path, "/metrics");
  EXPECT_EQ(path->query, "");
}

}  // namespace
}  // namespace vigilon::config
