// The rate-limit options and the middleware that puts the token bucket in front of the
// metrics endpoint.
#pragma once

#include <cstdint>
#include <memory>

#include "cli/parser.h"
#include "ratelimit/rate_limiter.h"
#include "server/request.h"

namespace vigilon::server {

// Registers rate_limit_interval, rate_limit_size and use_ratelimit, in that order.
void RegisterRateLimitOptions(cli::Parser& parser);

// The values of the three rate-limit options after parsing.
struct RateLimitOptions {
  bool enabled = false;          // --use_ratelimit
  std::int64_t interval_ns = 0;  // --rate_limit_interval
  std::int64_t size = 0;         // --rate_limit_size
};
RateLimitOptions ReadRateLimitOptions(const cli::Parser& parser);

// The middleware: each request takes a token or is refused with 429 "rate limited".
// interval_ns and size are the option values, logged here. A null bucket (one that could
// not be created) lets every request through.
HandlerFunc Ratelimit(std::shared_ptr<ratelimit::RateLimiter> bucket, std::int64_t interval_ns,
                      std::int64_t size);

}  // namespace vigilon::server
