/*
 * Registers the rate-limit options, reads them back after parsing, and builds the middleware that
 * asks a shared bucket for a token per request. Registration and reading use the same name
 * constants, so the two cannot drift apart.
 */
#include "server/ratelimit_middleware.h"

#include <string>
#include <string_view>
#include <utility>

#include "logger/log.h"
#include "server/fixed_texts.h"
#include "units/duration.h"

namespace vigilon::server {

namespace {
constexpr std::string_view kInterval = "rate_limit_interval";
constexpr std::string_view kSize = "rate_limit_size";
constexpr std::string_view kEnabled = "use_ratelimit";
}  // namespace

void RegisterRateLimitOptions(cli::Parser& parser) {
  parser.Add({.long_name = std::string(kInterval),
              .help = "rate limit interval",
              .default_text = "1s",
              .kind = cli::ValueKind::Duration});
  parser.Add({.long_name = std::string(kSize),
              .help = "rate limit size",
              .default_text = "100",
              .kind = cli::ValueKind::Integer});
  parser.Add(
      {.long_name = std::string(kEnabled), .help = "use rate limit", .kind = cli::ValueKind::Bool});
}

RateLimitOptions ReadRateLimitOptions(const cli::Parser& parser) {
  return {.enabled = parser.Bool(kEnabled),
          .interval_ns = parser.Duration(kInterval),
          .size = parser.Integer(kSize)};
}

// Here interval_ns and size only go to the log; the limit applied is the one the bucket was
// created with.
HandlerFunc Ratelimit(std::shared_ptr<ratelimit::RateLimiter> bucket, std::int64_t interval_ns,
                      std::int64_t size) {
  LOG_INFO("ratelimit middleware init");
  LOG_DEBUGF(fixed_texts::kRateLimitInit, units::FormatDuration(interval_ns), size);
  // Server::ServeHTTP copies the handler list for each request, and the captured shared_ptr makes
  // those copies draw on one bucket.
  return [bucket = std::move(bucket)](Request& request) {
    // Without a bucket nothing is throttled: refusing every scrape would leave the host
    // unmonitored over a bad option value that was already logged at set-up.
    if (!bucket) return;
    if (Status err = bucket->Get()) {
      // The error is stored before Fail, which writes its text as the body.
      request.error = std::move(err);
      request.Fail(429);
    }
  };
}

}  // namespace vigilon::server
