/*
 * Checks a token bucket that starts full, gives one token back per interval and refuses when
 * empty. Get returns a status that is true when it holds an error, so a false result means a token
 * was taken. Most timing tests pass in the clock of a FakeClock and move it by hand; the others
 * use the real clock with an interval so long that no refill can happen, or wait for one. Drain
 * counts the tokens that can be had at a given moment.
 */
#include "ratelimit/rate_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

namespace vigilon::ratelimit {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kHour = 3600 * kSecond;

// Time that moves only when a test says so.
class FakeClock {
 public:
  void Advance(std::int64_t ns) { now_ += ns; }
  // The returned function points back at this object, so the FakeClock must outlive the bucket;
  // the tests declare it first for that reason.
  MonotonicClock clock() {
    return [this] { return now_.load(); };
  }

 private:
  std::atomic<std::int64_t> now_{1'000'000};
};

// For arguments that must be valid. It uses EXPECT because ASSERT can't be used in a function that
// returns a value.
std::shared_ptr<RateLimiter> MustNew(std::int64_t interval_ns, std::int64_t size,
                                     MonotonicClock clock = SteadyNanoseconds) {
  auto bucket = RateLimiter::New(interval_ns, size, std::move(clock));
  EXPECT_TRUE(bucket.ok()) << bucket.error().message();
  return *bucket;
}

// Linux lists one directory per thread of the process under this path.
int ThreadCount() {
  int threads = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++threads;
  return threads;
}

// Takes tokens until the bucket refuses, up to a limit; returns how many were taken.
std::int64_t Drain(RateLimiter& bucket, std::int64_t at_most) {
  // The limit is tested before Get, so reaching it does not spend one more token. A result below
  // the limit means that the bucket refused.
  std::int64_t taken = 0;
  while (taken < at_most && !bucket.Get()) ++taken;
  return taken;
}

TEST(RateLimiterTest, CreationErrorsInOrder) {
  struct Case {
    std::int64_t interval_ns;
    std::int64_t size;
    const char* error;
  };
  // The size is checked before the interval: where both are wrong, as in {0, 0}, the error is the
  // one about the size. The smallest 64-bit number has no positive counterpart, so it must be
  // refused without being negated.
  const Case cases[] = {
      {0, 0, "limit must be greater than zero"},
      {-kSecond, -1, "limit must be greater than zero"},
      {kSecond, 0, "limit must be greater than zero"},
      {0, 5, "invalid limit"},
      {-kSecond, 5, "invalid limit"},
      {std::numeric_limits<std::int64_t>::min(), 1, "invalid limit"},
  };
  for (const Case& c : cases) {
    auto bucket = RateLimiter::New(c.interval_ns, c.size);
    ASSERT_FALSE(bucket.ok()) << c.interval_ns << " " << c.size;
    EXPECT_EQ(bucket.error().message(), c.error) << c.interval_ns << " " << c.size;
  }
}

TEST(RateLimiterTest, SizeOneAllowsOneThenRefuses) {
  FakeClock time;
  auto bucket = MustNew(kSecond, 1, time.clock());
  EXPECT_FALSE(bucket->Get());
  Status refused = bucket->Get();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message(), "rate limited");
  time.Advance(kSecond);
  EXPECT_FALSE(bucket->Get());
  EXPECT_TRUE(bucket->Get());
}

TEST(RateLimiterTest, StartsFullAndRefusesTheTakeAfterTheLast) {
  // With an hour between tokens, the real clock can't add one during the test.
  auto bucket = MustNew(kHour, 3);
  EXPECT_EQ(Drain(*bucket, 10), 3);
  EXPECT_TRUE(bucket->Get());
}

TEST(RateLimiterTest, RefillAddsOneTokenPerTick) {
  FakeClock time;
  auto bucket = MustNew(kSecond, 5, time.clock());
  EXPECT_EQ(Drain(*bucket, 10), 5);
  time.Advance(2 * kSecond);
  EXPECT_EQ(Drain(*bucket, 10), 2);
}

TEST(RateLimiterTest, TicksKeepThePhaseOfCreation) {
  FakeClock time;
  auto bucket = MustNew(kSecond, 5, time.clock());
  time.Advance(kSecond / 2);
  // Emptied half an interval after creation. If the interval ran from this take, the next token
  // would come at 1.5 seconds and not at 1.
  EXPECT_EQ(Drain(*bucket, 10), 5);
  time.Advance(kSecond / 2 - 1);  // just before the first tick
  EXPECT_TRUE(bucket->Get());
  time.Advance(1);  // the first tick, one interval after creation
  EXPECT_EQ(Drain(*bucket, 10), 1);
  time.Advance(kSecond - 1);  // a take between ticks does not move them
  EXPECT_TRUE(bucket->Get());
  time.Advance(1);
  EXPECT_EQ(Drain(*bucket, 10), 1);
}

TEST(RateLimiterTest, RefillNeverGoesAboveSize) {
  FakeClock time;
  auto bucket = MustNew(kSecond, 3, time.clock());
  // A hundred ticks pass while the bucket is full, and they must not be saved up for later.
  time.Advance(100 * kSecond);
  EXPECT_EQ(Drain(*bucket, 10), 3);

  time.Advance(100 * kHour);
  EXPECT_EQ(Drain(*bucket, 10), 3);

  // A bucket refilled in part, then left idle, fills up to its size and no further.
  time.Advance(kSecond);
  EXPECT_EQ(Drain(*bucket, 1), 1);
  time.Advance(1000 * kSecond);
  EXPECT_EQ(Drain(*bucket, 10), 3);
}

TEST(RateLimiterTest, HugeSizeIsCheapToCreate) {
  constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();
  FakeClock time;
  auto bucket = MustNew(kSecond, kHuge, time.clock());
  EXPECT_EQ(Drain(*bucket, 1000), 1000);
  // Only 1000 tokens are missing but 2000 ticks have passed; adding them all to the count would
  // overflow 64 bits, so the refill has to be capped without forming that sum.
  time.Advance(2000 * kSecond);
  EXPECT_EQ(Drain(*bucket, 5000), 5000);
}

TEST(RateLimiterTest, RunsNoThreadEvenForATinyInterval) {
  const int before = ThreadCount();
  auto bucket = MustNew(1, 2);  // 1 ns: a refill thread would spin a core
  EXPECT_EQ(ThreadCount(), before);
  EXPECT_FALSE(bucket->Get());
}

TEST(RateLimiterTest, RealTimeGivesTokensBack) {
  auto bucket = MustNew(20'000'000, 2);  // 20 ms
  EXPECT_EQ(Drain(*bucket, 10), 2);
  // The loop ends at the first token, normally after about 20 ms; ten seconds is just an upper
  // bound for a very slow machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool refilled = false;
  while (!refilled && std::chrono::steady_clock::now() < deadline) {
    refilled = !bucket->Get();
    if (!refilled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(refilled);
}

TEST(RateLimiterTest, VeryLongIntervalDoesNotOverflowTheClock) {
  // The time of creation plus this interval does not fit in 64 bits. A sum that wrapped round
  // would lie in the past and give a token back at once, which the second Get would show.
  auto bucket = MustNew(std::numeric_limits<std::int64_t>::max(), 1);
  EXPECT_FALSE(bucket->Get());
  EXPECT_TRUE(bucket->Get());
}

TEST(RateLimiterTest, ConcurrentTakesNeverExceedTheTokens) {
  // Four threads make 2000 attempts on 1000 tokens that aren't refilled in time, so exactly 1000
  // must succeed: more would mean a token given twice, fewer a token lost.
  auto bucket = MustNew(kHour, 1000);
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        if (!bucket->Get()) taken.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(taken.load(), 1000);
}

}  // namespace
}  // namespace vigilon::ratelimit
