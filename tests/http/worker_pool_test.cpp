#include "http/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "http/test_client.h"

namespace vigilon::http {
namespace {

using testing::Eventually;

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
  ASSERT_TRUE(pool.TryPost(blocked));
  ASSERT_TRUE(Eventually([&] { return started == 1; }));
  ASSERT_TRUE(pool.TryPost(blocked));
  ASSERT_TRUE(pool.TryPost(blocked));
  EXPECT_FALSE(pool.TryPost(blocked));  // one running, two waiting: full

  release.set_value();
  EXPECT_TRUE(Eventually([&] { return done == 3; }));
  EXPECT_TRUE(pool.TryPost([&] { ++done; }));
  EXPECT_TRUE(Eventually([&] { return done == 4; }));
}

TEST(WorkerPoolTest, StopFinishesRunningJobsAndDropsWaitingOnes) {
  WorkerPool pool(1, 4);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> started = false, finished = false, waiting_ran = false;
  auto owned = std::make_shared<int>(0);
  ASSERT_TRUE(pool.TryPost([&] {
    started = true;
    released.wait();
    finished = true;
  }));
  ASSERT_TRUE(Eventually([&] { return started.load(); }));
  ASSERT_TRUE(pool.TryPost([&, owned] { waiting_ran = true; }));
  std::weak_ptr<int> watch = owned;
  owned.reset();

  auto stopping = std::async(std::launch::async, [&] { pool.Stop(); });
  EXPECT_TRUE(Eventually([&] { return watch.expired(); })) << "a dropped job releases its own";
  EXPECT_FALSE(finished);
  release.set_value();
  stopping.get();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(waiting_ran);
  EXPECT_FALSE(pool.TryPost([] {}));
}

}  // namespace
}  // namespace vigilon::http
