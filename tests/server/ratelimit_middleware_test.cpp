#include "server/ratelimit_middleware.h"

#include <gtest/gtest.h>

#include <string>

#include "server/log_capture.h"
#include "server/recording_writer.h"

namespace vigilon::server {
namespace {

using testing::MakeRequest;
using testing::RecordingWriter;

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kHour = 3600 * kSecond;  // no refill tick while a test runs

struct Outcome {
  bool refused;
  RecordingWriter writer;
};

Outcome Scrape(const HandlerFunc& middleware, const char* method = "GET") {
  Outcome out{false, {}};
  const http::Request http_request = MakeRequest(method, "/metrics");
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
  EXPECT_EQ(refused.writer.body.size(), 12u);
  EXPECT_FALSE(refused.writer.headers.Has("Retry-After"));
}

TEST(RatelimitMiddlewareTest, RefusedScrapesTakeNoToken) {
  auto bucket = Bucket(1);
  const HandlerFunc middleware = Ratelimit(bucket, kHour, 1);
  EXPECT_FALSE(Scrape(middleware).refused);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Scrape(middleware).refused);
  bucket->Refill();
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
  testing::LogCapture log;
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

}  // namespace
}  // namespace vigilon::server
