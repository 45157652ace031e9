// Token bucket that throttles scrapes: it starts full, gives out one token per take and
// gets one token back per refill interval, never holding more than its size.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "common/error.h"

namespace vigilon::ratelimit {

class RateLimiter {
 public:
  // Makes a full bucket of `size` tokens and starts its refill thread, which adds one
  // token per `interval_ns`, the first one interval after creation. On error no thread
  // has been started.
  static Result<std::shared_ptr<RateLimiter>> New(std::int64_t interval_ns, std::int64_t size);

  // Stops and joins the refill thread.
  ~RateLimiter();
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Takes one token without waiting; "rate limited" when the bucket is empty.
  Status Get();

  // One tick of the refill: adds a token unless the bucket is full, without waiting.
  void Refill();

  // The refill interval in nanoseconds (the bucket's record calls it `limit`).
  std::int64_t limit() const { return limit_; }
  std::int64_t size() const { return size_; }

 private:
  RateLimiter(std::int64_t interval_ns, std::int64_t size);
  void startRefreshTokens();

  // The bucket is a count bounded by size_ rather than a queue of empty tokens: the
  // same behaviour, without a start-up fill proportional to the size.
  std::atomic<std::int64_t> tokens_;
  const std::int64_t size_;
  const std::int64_t limit_;

  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::thread refill_thread_;
};

}  // namespace vigilon::ratelimit
