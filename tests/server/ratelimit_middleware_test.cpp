/*
 * Drives the rate limiting middleware and its command line options without a server. The
 * middleware tests build a handler, with a token bucket or with none, and send it requests through
 * Scrape, which reports whether the request came out with an error and what was written to the
 * response. The buckets refill on an hour-long interval, so the tokens a test starts with are all
 * it gets unless it moves a clock of its own. The option tests parse argument lists and read the
 * values back by name.
 */
#include "server/ratelimit_middleware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "support/fake_response_writer.h"
#include "support/log_capture.h"

namespace vigilon::server {
namespace {

using test_support::FakeResponseWriter;
using test_support::MakeRequest;

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kHour = 3600 * kSecond;  // no refill tick while a test runs

struct Outcome {
  bool refused;
  FakeResponseWriter writer;
};

// A refusal is read from the error left in the request, not from the status, so that tests can
// check the two separately. The request and the writer are new for each call; only what the
// middleware holds carries over.
Outcome Scrape(const HandlerFunc& middleware, const char* method = "GET") {
  Outcome out{false, {}};
  const http::IncomingRequest http_request = MakeRequest(method, "/metrics");
  Request request{http_request, out.writer, std::nullopt, {}};
  middleware(request);
  out.refused = request.error.has_value();
  if (out.refused) {
    EXPECT_EQ(request.error->message(), "rate limited");
  }
  return out;
}

std::shared_ptr<ratelimit::RateLimiter> Bucket(std::int64_t size) {
  auto bucket = ratelimit::RateLimiter::New(kHour, size);
  EXPECT_TRUE(bucket.ok());
  return *bucket;
}

TEST(RatelimitMiddlewareTest, PassesWhileTokensLastThenRefusesWith429) {
  // Three tokens let three requests through, one per method, and the fourth is refused: a token is
  // spent whatever the method is.
  const HandlerFunc middleware = Ratelimit(Bucket(3), kHour, 3);
  for (const char* method : {"GET", "HEAD", "POST"}) {
    Outcome passed = Scrape(middleware, method);
    EXPECT_FALSE(passed.refused) << method;
    EXPECT_EQ(passed.writer.status, 0) << "a passing scrape writes nothing";
    EXPECT_TRUE(passed.writer.headers.fields().empty());
  }

  Outcome refused = Scrape(middleware);
  ASSERT_TRUE(refused.refused);
  EXPECT_EQ(refused.writer.status, 429);
  EXPECT_EQ(refused.writer.headers.Get("Content-Type"), "text/html");
  EXPECT_EQ(refused.writer.body, "rate limited");
  // Twelve characters are the bare text, so no newline follows it.
  EXPECT_EQ(refused.writer.body.size(), 12u);
  EXPECT_FALSE(refused.writer.headers.Has("Retry-After"));
}

TEST(RatelimitMiddlewareTest, RefusedScrapesTakeNoToken) {
  std::atomic<std::int64_t> now{0};
  // This bucket reads its time from `now`, which moves only when the test adds to it.
  auto bucket = ratelimit::RateLimiter::New(kHour, 1, [&] { return now.load(); });
  ASSERT_TRUE(bucket.ok());
  const HandlerFunc middleware = Ratelimit(*bucket, kHour, 1);
  EXPECT_FALSE(Scrape(middleware).refused);
  // If refusals were charged to the bucket, the single hour added below would not be enough to let
  // a request through again.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Scrape(middleware).refused);
  now += kHour;
  EXPECT_FALSE(Scrape(middleware).refused);
  EXPECT_TRUE(Scrape(middleware).refused);
}

TEST(RatelimitMiddlewareTest, WithoutABucketEveryScrapePasses) {
  const HandlerFunc middleware = Ratelimit(nullptr, 0, 0);
  for (int i = 0; i < 200; ++i) {
    Outcome out = Scrape(middleware);
    ASSERT_FALSE(out.refused);
    ASSERT_EQ(out.writer.status, 0);
  }
}

TEST(RatelimitMiddlewareTest, LogsItsSettingsOnceAtConstruction) {
  // The capture has to exist before the middleware is built, because the entries are written
  // during construction.
  test_support::LogCapture log;
  // The logged size comes from the last argument, 100, not from the bucket, which holds 1 so that
  // the second scrape is refused. 1500 * 1'000'000 ns is logged as 1.5s.
  const HandlerFunc middleware = Ratelimit(Bucket(1), 1500 * 1'000'000, 100);
  Scrape(middleware);
  Scrape(middleware);  // refusals are not logged

  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].level, logger::Level::Info);
  EXPECT_EQ(entries[0].message, "ratelimit middleware init");
  EXPECT_EQ(entries[1].level, logger::Level::Debug);
  EXPECT_EQ(entries[1].message,
            "ratelimit middleware init rateLimitInterval: 1.5s, rateLimitSize: 100\n");
}

TEST(RatelimitOptionsTest, DefaultsAndValues) {
  cli::Parser parser;
  RegisterRateLimitOptions(parser);

  ASSERT_FALSE(parser.Parse("exporter", {}, 80).exit);
  EXPECT_EQ(parser.Duration("rate_limit_interval"), kSecond);
  EXPECT_EQ(parser.Integer("rate_limit_size"), 100);
  EXPECT_FALSE(parser.Bool("use_ratelimit"));

  // Covers both ways of giving a value, after `=` and as the next argument. The fraction of 2.9 is
  // dropped, not rounded up.
  ASSERT_FALSE(
      parser
          .Parse("exporter",
                 {"--use_ratelimit", "--rate_limit_interval=300ms", "--rate_limit_size", "2.9"}, 80)
          .exit);
  EXPECT_EQ(parser.Duration("rate_limit_interval"), 300'000'000);
  EXPECT_EQ(parser.Integer("rate_limit_size"), 2);
  EXPECT_TRUE(parser.Bool("use_ratelimit"));
}

TEST(RatelimitOptionsTest, HelpRowsInRegistrationOrder) {
  cli::Parser parser;
  RegisterRateLimitOptions(parser);
  const cli::Parser::Outcome help = parser.Parse("exporter", {"--help"}, 80);
  ASSERT_TRUE(help.exit);
  const std::string& text = help.err;
  const auto interval = text.find("    --rate_limit_interval=1s");
  const auto size = text.find("    --rate_limit_size=100");
  const auto use = text.find("    --use_ratelimit");
  // A missing row has to fail here: npos is the largest value, so the order checks below could
  // pass with it on their right side.
  ASSERT_NE(interval, std::string::npos) << text;
  ASSERT_NE(size, std::string::npos) << text;
  ASSERT_NE(use, std::string::npos) << text;
  EXPECT_LT(interval, size);
  EXPECT_LT(size, use);
  EXPECT_NE(text.find("rate limit interval\n"), std::string::npos);
  EXPECT_NE(text.find("use rate limit\n"), std::string::npos);
}

}  // namespace
}  // namespace vigilon::server
