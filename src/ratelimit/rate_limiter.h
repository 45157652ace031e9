// Token bucket that throttles scrapes: it starts full, gives out one token per take and
// gets one token back per refill interval, never holding more than its size.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/error.h"

namespace vigilon::ratelimit {

// Monotonic time in nanoseconds; tests pass a clock they move by hand.
using MonotonicClock = std::function<std::int64_t()>;

// Nanoseconds of std::chrono::steady_clock.
std::int64_t SteadyNanoseconds();

class RateLimiter {
 public:
  // Makes a full bucket of `size` tokens that gets one token back per `interval_ns`, the
  // first one interval after creation. Refills are worked out from the elapsed time when
  // a token is taken, so no thread runs and a tiny interval costs nothing between takes.
  static Result<std::shared_ptr<RateLimiter>> New(std::int64_t interval_ns, std::int64_t size,
                                                  MonotonicClock clock = SteadyNanoseconds);

  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Takes one token without waiting; "rate limited" when the bucket is empty.
  Status Get();

  std::int64_t interval_ns() const { return interval_ns_; }
  std::int64_t size() const { return size_; }

 private:
  RateLimiter(std::int64_t interval_ns, std::int64_t size, MonotonicClock clock);
  // Refill ticks since creation; ticks keep the phase of creation.
  std::int64_t TicksSinceCreation() const;

  const std::int64_t interval_ns_;
  const std::int64_t size_;
  const MonotonicClock clock_;
  const std::int64_t created_ns_;
  // The whole bucket in one number: the tick at which it is full again if nothing more
  // is taken. At tick t it holds size - max(0, full_at - t) tokens, so a take is one
  // compare-and-swap, and the level can neither exceed the size nor save up ticks.
  std::atomic<std::int64_t> full_at_tick_{0};
};

}  // namespace vigilon::ratelimit
