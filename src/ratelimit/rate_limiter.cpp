#include "ratelimit/rate_limiter.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace vigilon::ratelimit {

namespace {

using Clock = std::chrono::steady_clock;

// Very long intervals would overflow the clock; such deadlines are reached in steps of
// at most a day instead.
constexpr Clock::duration kLongestWait = std::chrono::hours(24);

Clock::time_point AddSaturating(Clock::time_point t, std::int64_t ns) {
  const auto room = Clock::time_point::max() - t;
  if (std::chrono::nanoseconds(ns) >= room) return Clock::time_point::max();
  return t + std::chrono::nanoseconds(ns);
}

}  // namespace

Result<std::shared_ptr<RateLimiter>> RateLimiter::New(std::int64_t interval_ns, std::int64_t size) {
  if (size <= 0) return Error("limit must be greater than zero");
  if (interval_ns <= 0) return Error("invalid limit");
  std::shared_ptr<RateLimiter> bucket(new RateLimiter(interval_ns, size));
  bucket->refill_thread_ = std::thread([raw = bucket.get()] { raw->startRefreshTokens(); });
  return bucket;
}

RateLimiter::RateLimiter(std::int64_t interval_ns, std::int64_t size)
    : tokens_(size), size_(size), limit_(interval_ns) {}

RateLimiter::~RateLimiter() {
  {
    std::lock_guard lock(stop_mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (refill_thread_.joinable()) refill_thread_.join();
}

Status RateLimiter::Get() {
  std::int64_t level = tokens_.load(std::memory_order_relaxed);
  do {
    if (level <= 0) return Error("rate limited");
  } while (!tokens_.compare_exchange_weak(level, level - 1, std::memory_order_acq_rel,
                                          std::memory_order_relaxed));
  return std::nullopt;
}

void RateLimiter::Refill() {
  std::int64_t level = tokens_.load(std::memory_order_relaxed);
  do {
    if (level >= size_) return;  // full: the token is dropped
  } while (!tokens_.compare_exchange_weak(level, level + 1, std::memory_order_acq_rel,
                                          std::memory_order_relaxed));
}

// One refill per tick. Ticks keep the phase of creation; a loop woken late refills once
// and skips the ticks it missed rather than saving them up.
void RateLimiter::startRefreshTokens() {
  auto next_tick = AddSaturating(Clock::now(), limit_);
  std::unique_lock lock(stop_mu_);
  while (!stopping_) {
    const auto now = Clock::now();
    if (now < next_tick) {
      stop_cv_.wait_until(lock, std::min(next_tick, now + kLongestWait));
      continue;
    }
    Refill();
    const std::int64_t late_ns = std::chrono::nanoseconds(now - next_tick).count();
    next_tick = AddSaturating(next_tick, (late_ns / limit_ + 1) * limit_);
  }
}

}  // namespace vigilon::ratelimit
