/*
 * Keeps the bucket in one atomic tick number, so concurrent takes need no lock. New refuses an
 * interval of zero or less before the constructor runs, which the division in TicksSinceCreation
 * relies on.
 */
#include "ratelimit/rate_limiter.h"

#include <algorithm>
#include <chrono>

namespace vigilon::ratelimit {

std::int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Result<std::shared_ptr<RateLimiter>> RateLimiter::New(std::int64_t interval_ns, std::int64_t size,
                                                      MonotonicClock clock) {
  if (size <= 0) return Error("limit must be greater than zero");
  if (interval_ns <= 0) return Error("invalid limit");
  return std::shared_ptr<RateLimiter>(new RateLimiter(interval_ns, size, std::move(clock)));
}

RateLimiter::RateLimiter(std::int64_t interval_ns, std::int64_t size, MonotonicClock clock)
    : interval_ns_(interval_ns), size_(size), clock_(std::move(clock)), created_ns_(clock_()) {}

std::int64_t RateLimiter::TicksSinceCreation() const {
  return std::max<std::int64_t>(0, clock_() - created_ns_) / interval_ns_;
}

Status RateLimiter::Get() {
  const std::int64_t now = TicksSinceCreation();
  std::int64_t full_at = full_at_tick_.load(std::memory_order_relaxed);
  std::int64_t next = 0;
  // A failed exchange reloads full_at, so the retry judges the bucket as the competing take left
  // it.
  do {
    const std::int64_t start = std::max(full_at, now);
    // With size 3 at tick 10, a full_at of 12 gives 2, so the take passes and stores 13; the next
    // gives 3 and is refused.
    if (start - now >= size_) return Error("rate limited");
    next = start + 1;
  } while (!full_at_tick_.compare_exchange_weak(full_at, next, std::memory_order_acq_rel,
                                                std::memory_order_relaxed));
  return std::nullopt;
}

}  // namespace vigilon::ratelimit
