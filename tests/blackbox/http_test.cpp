// The HTTP front end of the running exporter: routes, negotiation, rate limiting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "harness.h"

namespace vigilon::blackbox {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The one line in the log these tests read. Its user, alice, becomes a label value in the scrape,
// so finding that name in a reply shows that the line has been counted.
const std::string kAccepted =
    "Mar  3 10:15:01 web1 sshd[812]: Accepted publickey for alice from 10.0.0.5 port 52144 ssh2\n";

// Each test gets an instance of its own, with its own directory and port, so no counts or spent
// tokens carry over from one test to the next.
class Http : public ::testing::Test {
 protected:
  // The configuration and the log are both written before Start, so the binary finds them when it
  // comes up. Serving may begin before the log line is counted, hence the second wait.
  void StartWith(const std::string& extra_yaml = "", const std::vector<std::string>& args = {},
                 bool wait_for_counts = true) {
    exporter.WriteStandardConfig(extra_yaml);
    exporter.WriteFile(exporter.AuthLogPath(), kAccepted);
    exporter.Start(args);
    ASSERT_TRUE(exporter.WaitUntilServing());
    // WaitForMetric scrapes /metrics again and again until the text appears. Pass false where that
    // route does not exist, or where each scrape uses up a token the test counts.
    if (wait_for_counts) {
      ASSERT_TRUE(exporter.WaitForMetric("alice"));
    }
  }
  void TearDown() override {
    // SIGTERM asks for an orderly end, and Wait then gives the process up to its default 10 s to
    // exit.
    exporter.Signal(SIGTERM);
    exporter.Wait();
  }
  Exporter exporter;
};

TEST_F(Http, RoutingTable) {
  StartWith();
  struct Case {
    std::string target;
    int status;
    // Empty means that no redirect is expected, and the Location header is then left unchecked.
    std::string location;
  };
  // Paths match exactly and by case, and a query does not affect the match. A path that is not in
  // its shortest form is redirected to that form with its query kept: /a/../metrics?q=1 goes to
  // /metrics?q=1.
  const Case cases[] = {
      {"/metrics", 200, ""},
      {"/metrics?x=1", 200, ""},
      {"/", 200, ""},
      {"/?x=1", 200, ""},
      {"/healthz", 200, ""},
      {"/favicon.ico", 200, ""},
      {"/metrics/", 404, ""},
      {"/Metrics", 404, ""},
      {"/index.html", 404, ""},
      {"//metrics", 301, "/metrics"},
      {"/./metrics", 301, "/metrics"},
      {"/a/../metrics?q=1", 301, "/metrics?q=1"},
  };
  for (const Case& c : cases) {
    const HttpResponse r = exporter.Get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    if (!c.location.empty()) {
      EXPECT_EQ(r.Header("Location"), c.location) << c.target;
    }
    if (c.status == 404) {
      EXPECT_EQ(r.body, "404 page not found\n");
      EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

TEST_F(Http, SmallEndpoints) {
  StartWith();
  const HttpResponse page = exporter.Get("/");
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_THAT(page.body, HasSubstr("<a href=\"/metrics\">Metrics</a>"));
  EXPECT_THAT(page.body, HasSubstr("Version: " VIGILON_EXPECTED_VERSION));

  const HttpResponse icon = exporter.Get("/favicon.ico");
  EXPECT_EQ(icon.Header("Content-Type"), "image/x-icon");
  EXPECT_EQ(icon.body.size(), 4286u);

  const HttpResponse health = exporter.Get("/healthz");
  EXPECT_EQ(health.Header("Content-Type"), "application/json");
  EXPECT_EQ(health.body,
            "{\"status\":\"ok\",\"message\":\"vigilon_exporter is running normally.\"}\n");

  // HEAD must give the headers of GET without a body, and POST must answer just as GET does. For
  // /metrics the bodies can be equal because StartWith has waited for the only log line and
  // nothing is appended later.
  for (const std::string path : {"/", "/healthz", "/favicon.ico", "/metrics"}) {
    const HttpResponse get = exporter.Get(path);
    const HttpResponse head = exporter.Request("HEAD", path);
    const HttpResponse post = exporter.Request("POST", path);
    EXPECT_EQ(head.status, 200) << path;
    EXPECT_EQ(head.Header("Content-Type"), get.Header("Content-Type")) << path;
    EXPECT_EQ(head.body, "") << path;
    EXPECT_EQ(post.status, 200) << path;
    EXPECT_EQ(post.body, get.body) << path;
  }
}

TEST_F(Http, ContentNegotiation) {
  StartWith();
  // The uncompressed reply is the reference for the comparisons below, which hold because the
  // counts no longer change.
  const HttpResponse plain = exporter.Get("/metrics");
  EXPECT_EQ(plain.Header("Content-Type"),
            "text/plain; version=0.0.4; charset=utf-8; escaping=underscores");
  EXPECT_EQ(plain.Header("Content-Encoding"), "");

  const HttpResponse gzip = exporter.Get("/metrics", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(gzip.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(Gunzip(gzip.body), plain.body);

  // Naming identity beside gzip gets an uncompressed reply, and so does gzip;q=0, which in HTTP
  // means that gzip is not acceptable.
  EXPECT_EQ(
      exporter.Get("/metrics", {{"Accept-Encoding", "gzip, identity"}}).Header("Content-Encoding"),
      "");
  EXPECT_EQ(exporter.Get("/metrics", {{"Accept-Encoding", "gzip;q=0"}}).Header("Content-Encoding"),
            "");
  // Codings and media types are case-insensitive.
  const HttpResponse upper = exporter.Get("/metrics", {{"Accept-Encoding", "GZIP"}});
  EXPECT_EQ(upper.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(Gunzip(upper.body), plain.body);

  // The requested escaping is echoed in the content type, while the body stays the same.
  const HttpResponse utf8 =
      exporter.Get("/metrics", {{"Accept", "text/plain;version=0.0.4;escaping=allow-utf-8"}});
  EXPECT_THAT(utf8.Header("Content-Type"), testing::EndsWith("; escaping=allow-utf-8"));
  EXPECT_EQ(utf8.body, plain.body);

  const HttpResponse proto = exporter.Get(
      "/metrics", {{"Accept",
                    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
                    "encoding=delimited"}});
  EXPECT_EQ(proto.Header("Content-Type"),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=delimited; escaping=underscores");
  // The delimited protobuf body is binary, but strings in it are stored as plain bytes, so the
  // family name can still be searched for.
  EXPECT_THAT(proto.body, HasSubstr("vigilon_ssh_login_success_total"));

  // A request for OpenMetrics alone falls back to the text format instead of being refused.
  EXPECT_THAT(
      exporter.Get("/metrics", {{"Accept", "application/openmetrics-text"}}).Header("Content-Type"),
      StartsWith("text/plain; version=0.0.4"));
}

TEST_F(Http, MetricsPathFromTheConfigurationFile) {
  // No wait for counts here: it would poll /metrics, which is a 404 under this configuration. The
  // loop below polls the configured path instead.
  StartWith("metricsPath: /stats/\n", {}, false);
  ASSERT_TRUE(Eventually(
      [&] { return exporter.Get("/stats/").body.find("alice") != std::string::npos; }, 10s));
  EXPECT_EQ(exporter.Get("/metrics").status, 404);
  EXPECT_EQ(exporter.Get("/stats/").status, 200);
  // The trailing slash makes the path a prefix: whatever lies below /stats/ serves the metrics,
  // and /stats itself redirects to it.
  EXPECT_THAT(exporter.Get("/stats/anything").body, HasSubstr("alice"));
  const HttpResponse redirect = exporter.Get("/stats");
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.Header("Location"), "/stats/");
  EXPECT_THAT(exporter.Get("/").body, HasSubstr("href=\"/stats/\""));
}

// Adds nothing to the fixture; it only gives the rate limit tests a suite name of their own.
class RateLimited : public Http {};

TEST_F(RateLimited, BurstThenRefusalWhileOtherRoutesStillAnswer) {
  // Waiting for counts would spend some of the 3 tokens. With them intact, GET, HEAD and POST take
  // one each and the fourth request gets 429.
  StartWith("", {"--use_ratelimit", "--rate_limit_size=3", "--rate_limit_interval=1h"}, false);
  // Every method takes a token; the bucket starts full and does not refill within the test.
  EXPECT_EQ(exporter.Request("GET", "/metrics").status, 200);
  EXPECT_EQ(exporter.Request("HEAD", "/metrics").status, 200);
  EXPECT_EQ(exporter.Request("POST", "/metrics").status, 200);
  const HttpResponse refused = exporter.Get("/metrics");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "rate limited");
  EXPECT_EQ(refused.Header("Content-Type"), "text/html");
  // Only the metrics route draws on the bucket, so the other routes answer even when it is empty.
  EXPECT_EQ(exporter.Get("/").status, 200);
  EXPECT_EQ(exporter.Get("/healthz").status, 200);
  EXPECT_EQ(exporter.Get("/favicon.ico").status, 200);
  EXPECT_TRUE(
      exporter.WaitForLog("ratelimit middleware init rateLimitInterval: 1h0m0s, "
                          "rateLimitSize: 3\n"));
}

TEST_F(RateLimited, BucketThatCannotBeCreatedLetsScrapesThrough) {
  // A size of 0 makes creating the bucket fail, and the exporter then serves without a limit. That
  // is why the usual wait, with its repeated scrapes, can stay on.
  StartWith("", {"--use_ratelimit", "--rate_limit_size=0"});
  EXPECT_TRUE(
      exporter.WaitForLog("ratelimit middleware init error: limit must be greater than zero"));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(exporter.Get("/metrics").status, 200);
}

}  // namespace
}  // namespace vigilon::blackbox
