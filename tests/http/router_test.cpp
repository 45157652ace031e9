/*
 * Drives Router without a network: requests are built by hand and served into a BufferedWriter,
 * then status, body and Location are compared. Handlers from Named write their own name, so the
 * body shows which pattern was chosen. The tests cover route choice, redirects to the clean path,
 * refused registrations, the table shared by copies, and CleanPath by itself.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include <string>

#include "http/buffered_writer.h"

namespace vigilon::http {
namespace {

// The name is captured by value, so the handler stays valid after the caller's string is gone.
Handler Named(std::string name) {
  return [name](ResponseWriter& w, const IncomingRequest&) { w.Write(name); };
}

struct Outcome {
  int status;
  std::string body;
  std::string location;
};

// Serves one request and returns what came of it; location is empty unless the reply set that
// header.
Outcome Route(const Router& router, std::string path, std::string query = "",
              std::string method = "GET") {
  IncomingRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.query = std::move(query);
  // The target is joined as it would stand in a request line: path /stats and query a=b give
  // /stats?a=b, and an empty query adds no question mark.
  r.target = r.query.empty() ? r.path : r.path + "?" + r.query;
  BufferedWriter w;
  router.Serve(w, r);
  return {w.status(), w.TakeBody(), w.Header().Get("Location")};
}

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* pattern : {"/", "/metrics", "/healthz", "/stats/", "/stats/deep/"}) {
      // Handle returns an error or nothing, so false means the pattern was accepted.
      ASSERT_FALSE(router_.Handle(pattern, Named(pattern)));
    }
  }
  Router router_;
};

struct RouteCase {
  std::string path;
  std::string query;
  int status;
  std::string body_or_location;  // the handler's name, or the redirect target
};

// An exact pattern wins, then the longest pattern ending in a slash that begins the path:
// /stats/deep/x goes to /stats/deep/, but /stats/deeper only to /stats/. A path that lacks just
// the final slash of a pattern is redirected to it. Unclean paths are redirected with the query
// kept, and //stats reaches /stats/ in one step, not by way of /stats. Whatever is left falls to
// the pattern "/".
TEST_F(RouterTest, RoutingTable) {
  const RouteCase cases[] = {
      {"/metrics", "", 200, "/metrics"},
      {"/metrics", "x=1", 200, "/metrics"},
      {"/healthz", "", 200, "/healthz"},
      {"/", "", 200, "/"},
      {"/", "x=1", 200, "/"},
      {"/metrics/", "", 200, "/"},
      {"/Metrics", "", 200, "/"},
      {"/index.html", "", 200, "/"},
      {"/metricsx", "", 200, "/"},
      {"/stats/", "", 200, "/stats/"},
      {"/stats/a/b", "", 200, "/stats/"},
      {"/stats/deep/", "", 200, "/stats/deep/"},
      {"/stats/deep/x", "", 200, "/stats/deep/"},
      {"/stats/deeper", "", 200, "/stats/"},
      {"/stats", "", 301, "/stats/"},
      {"/stats", "a=b", 301, "/stats/?a=b"},
      {"/stats/deep", "", 301, "/stats/deep/"},
      {"//metrics", "", 301, "/metrics"},
      {"/./metrics", "", 301, "/metrics"},
      {"/a/../metrics", "x=1", 301, "/metrics?x=1"},
      {"/metrics/.", "", 301, "/metrics"},
      {"/../metrics", "", 301, "/metrics"},
      {"//stats", "", 301, "/stats/"},
      {"/stats//a", "", 301, "/stats/a"},
      {"/stats/a/..", "", 301, "/stats/"},
      {"//", "", 301, "/"},
  };
  for (const auto& c : cases) {
    // Names the failing row, since the checks below look the same for all rows.
    SCOPED_TRACE(c.path + "?" + c.query);
    Outcome got = Route(router_, c.path, c.query);
    EXPECT_EQ(got.status, c.status);
    if (c.status == 301) {
      EXPECT_EQ(got.location, c.body_or_location);
    } else {
      EXPECT_EQ(got.body, c.body_or_location);
      EXPECT_EQ(got.location, "");
    }
  }
}

// Routing ignores the method, even one that HTTP does not define, so refusing a method is left to
// the handler.
TEST_F(RouterTest, EveryMethodReachesTheRoute) {
  for (const char* method : {"GET", "HEAD", "POST", "DELETE", "BREW"}) {
    EXPECT_EQ(Route(router_, "/metrics", "", method).body, "/metrics") << method;
  }
}

// The query goes into Location unchanged, but is escaped in the HTML body, where <b> would
// otherwise be read as markup.
TEST_F(RouterTest, RedirectCarriesHtmlBodyForGet) {
  IncomingRequest r;
  r.method = "GET";
  r.path = "//metrics";
  r.query = "a=<b>";
  BufferedWriter w;
  router_.Serve(w, r);
  EXPECT_EQ(w.status(), 301);
  EXPECT_EQ(w.Header().Get("Location"), "/metrics?a=<b>");
  EXPECT_EQ(w.Header().Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(w.TakeBody(), "<a href=\"/metrics?a=&lt;b&gt;\">Moved Permanently</a>.\n\n");
}

// With no "/" pattern registered there is nothing to fall back on, so the reply is the plain 404.
TEST(RouterWithoutCatchAllTest, UnmatchedPathIsPlainNotFound) {
  Router router;
  ASSERT_FALSE(router.Handle("/metrics", Named("m")));
  IncomingRequest r;
  r.method = "GET";
  r.path = "/other";
  BufferedWriter w;
  router.Serve(w, r);
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.Header().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.TakeBody(), "404 page not found\n");
}

// Each refusal has its own message, and a refused call must leave the table as it was.
TEST(RouterRegistrationTest, RefusesBadAndDuplicatePatterns) {
  Router router;
  ASSERT_FALSE(router.Handle("/metrics", Named("m")));
  struct Case {
    std::string pattern;
    Handler handler;
    std::string error;
  } cases[] = {
      {"", Named("x"), "http: invalid pattern"},
      {"metrics", Named("x"), "http: pattern \"metrics\" does not begin with \"/\""},
      {"/metrics", Named("x"), "http: multiple registrations for \"/metrics\""},
      {"/x", nullptr, "http: nil handler for \"/x\""},
  };
  for (auto& c : cases) {
    Status status = router.Handle(c.pattern, c.handler);
    // True here means that an error came back; the assertion also guards the dereference on the
    // next line.
    ASSERT_TRUE(status) << c.pattern;
    EXPECT_EQ(status->message(), c.error);
  }
  EXPECT_EQ(Route(router, "/metrics").body, "m");  // the first registration stays
}

// Patterns are plain bytes: braces make no wildcard, and /my%20metrics does not match the pattern
// with a real space.
TEST(RouterRegistrationTest, UnusualCharactersAreMatchedByteForByte) {
  Router router;
  for (const char* pattern : {"/my metrics", "/{name}", "/100%25", "/caf\xc3\xa9"}) {
    ASSERT_FALSE(router.Handle(pattern, Named(pattern)));
  }
  EXPECT_EQ(Route(router, "/my metrics").body, "/my metrics");
  EXPECT_EQ(Route(router, "/{name}").body, "/{name}");
  EXPECT_EQ(Route(router, "/100%25").body, "/100%25");
  EXPECT_EQ(Route(router, "/caf\xc3\xa9").body, "/caf\xc3\xa9");
  // No wildcard meaning, no percent-decoding.
  EXPECT_EQ(Route(router, "/anything").status, 404);
  EXPECT_EQ(Route(router, "/my%20metrics").status, 404);
  EXPECT_EQ(Route(router, "/100%").status, 404);
}

TEST(RouterCopyTest, CopiesShareOneTable) {
  Router router;
  // The copy is taken before /late is registered, so it can find that route only if both routers
  // refer to the same table.
  Handler handler = router;
  ASSERT_FALSE(router.Handle("/late", Named("late")));
  IncomingRequest r;
  r.method = "GET";
  r.path = "/late";
  BufferedWriter w;
  handler(w, r);
  EXPECT_EQ(w.TakeBody(), "late");
}

// A final slash survives cleaning, but a final ".." leaves none: /a/b/../ gives /a/ while /a/b/..
// gives /a. Going above the root stops at the root, and names such as "..." or "..b" are ordinary
// segments.
TEST(CleanPathTest, CanonicalForms) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"metrics", "/metrics"},
      {"/metrics", "/metrics"},
      {"/metrics/", "/metrics/"},
      {"//a///b//", "/a/b/"},
      {"/a/./b", "/a/b"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/../../a", "/a"},
      {"/a/..", "/"},
      {"/.../a", "/.../a"},
      {"/a/..b", "/a/..b"},
  };
  for (const auto& [path, clean] : cases) {
    EXPECT_EQ(CleanPath(path), clean) << path;
  }
}

}  // namespace
}  // namespace vigilon::http
