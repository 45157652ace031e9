#include "server/ratelimit_middleware.h"

#include <utility>

#include "logger/log.h"
#include "units/duration.h"

namespace vigilon::server {

void RegisterRateLimitOptions(cli::Parser& parser) {
  parser.Add({.long_name = "rate_limit_interval",
              .help = "rate limit interval",
              .default_text = "1s",
              .kind = cli::ValueKind::Duration});
  parser.Add({.long_name = "rate_limit_size",
              .help = "rate limit size",
              .default_text = "100",
              .kind = cli::ValueKind::Integer});
  parser.Add(
      {.long_name = "use_ratelimit", .help = "use rate limit", .kind = cli::ValueKind::Bool});
}

HandlerFunc Ratelimit(std::shared_ptr<ratelimit::RateLimiter> bucket, std::int64_t interval_ns,
                      std::int64_t size) {
  LOG_INFO("ratelimit middleware init");
  LOG_DEBUGF("ratelimit middleware init rateLimitInterval: {}, rateLimitSize: {}\n",
             units::FormatDuration(interval_ns), size);
  return [bucket = std::move(bucket)](Request& request) {
    // Without a bucket nothing is throttled: refusing every scrape would leave the host
    // unmonitored over a bad option value that was already logged at set-up.
    if (!bucket) return;
    if (Status err = bucket->Get()) {
      request.error = std::move(err);
      request.Fail(429);
    }
  };
}

}  // namespace vigilon::server
