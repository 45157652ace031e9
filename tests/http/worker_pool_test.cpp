/*
 * Checks the pool's queue limit, its stop and its fairness between clients. Each test first blocks
 * the single worker with a job that waits on a future, so that the jobs posted behind it must
 * queue; releasing the future then shows what becomes of them.
 */
#include "http/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "http/test_client.h"

namespace vigilon::http {
namespace {

using testing::Eventually;

// Serves only as the key under which jobs are queued; no connection is made to the address.
const auto kClient = ClientGroup::Of(boost::asio::ip::make_address("192.0.2.1"));

TEST(WorkerPoolTest, RunsJobsAndRefusesThemPastItsQueue) {
  WorkerPool pool(1, 2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started = 0, done = 0;
  auto blocked = [&] {
    ++started;
    released.wait();
    ++done;
  };
  ASSERT_TRUE(pool.TryPost(kClient, blocked));
  // The first job must have left the queue before more are posted. Otherwise it could still take
  // one of the two waiting places, and a later post that should succeed would be refused.
  ASSERT_TRUE(Eventually([&] { return started == 1; }));
  ASSERT_TRUE(pool.TryPost(kClient, blocked));
  ASSERT_TRUE(pool.TryPost(kClient, blocked));
  EXPECT_FALSE(pool.TryPost(kClient, blocked));  // one running, two waiting: full

  release.set_value();
  EXPECT_TRUE(Eventually([&] { return done == 3; }));
  // With the queue empty again the pool takes new work; being full is not a lasting state.
  EXPECT_TRUE(pool.TryPost(kClient, [&] { ++done; }));
  EXPECT_TRUE(Eventually([&] { return done == 4; }));
}

TEST(WorkerPoolTest, StopFinishesRunningJobsAndDropsWaitingOnes) {
  WorkerPool pool(1, 4);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> started = false, finished = false, waiting_ran = false;
  // Stands for whatever a job owns. Once the test drops its own pointer, the waiting job is the
  // sole owner, and the weak pointer expires exactly when that job is destroyed.
  auto owned = std::make_shared<int>(0);
  ASSERT_TRUE(pool.TryPost(kClient, [&] {
    started = true;
    released.wait();
    finished = true;
  }));
  ASSERT_TRUE(Eventually([&] { return started.load(); }));
  ASSERT_TRUE(pool.TryPost(kClient, [&, owned] { waiting_ran = true; }));
  std::weak_ptr<int> watch = owned;
  owned.reset();

  // Stop waits for the running job, which is blocked until the release below, so it has to be
  // called on another thread.
  auto stopping = std::async(std::launch::async, [&] { pool.Stop(); });
  // The waiting job must be gone while the other is still running, which shows that Stop drops the
  // queue first and only then waits.
  EXPECT_TRUE(Eventually([&] { return watch.expired(); })) << "a dropped job releases its own";
  EXPECT_FALSE(finished);
  release.set_value();
  stopping.get();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(waiting_ran);
  EXPECT_FALSE(pool.TryPost(kClient, [] {}));
}

TEST(WorkerPoolTest, ClientsTakeTurns) {
  WorkerPool pool(1, 16);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> started = false;
  ASSERT_TRUE(pool.TryPost(kClient, [&] {
    started = true;
    released.wait();
  }));
  ASSERT_TRUE(Eventually([&] { return started.load(); }));

  std::mutex mu;
  std::string order;
  auto job = [&](char name) {
    // The name is copied because it is a parameter of the outer lambda and is gone by the time the
    // job runs.
    return [&, name] {
      std::lock_guard lock(mu);
      order += name;
    };
  };
  const auto other = ClientGroup::Of(boost::asio::ip::make_address("192.0.2.2"));
  // Posted as a, a, a, b while the worker is blocked, the jobs run as a, b, a, a.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.TryPost(kClient, job('a')));
  ASSERT_TRUE(pool.TryPost(other, job('b')));
  release.set_value();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return order.size() == 4;
  }));
  std::lock_guard lock(mu);
  EXPECT_EQ(order, "abaa") << "the other client waits for one job, not for all three";
}

}  // namespace
}  // namespace vigilon::http
