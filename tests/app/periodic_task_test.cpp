/*
 * Checks that a periodic task repeats its callback until stopped, that Stop cuts a long wait
 * short, and that Stop works without an earlier Start.
 */
#include "app/periodic_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vigilon::app {
namespace {

using namespace std::chrono_literals;

TEST(PeriodicTask, RunsAgainAndAgainUntilStoppedAndNeverAfter) {
  std::atomic<int> runs{0};
  PeriodicTask task;
  task.Start(1ms, [&runs] { runs.fetch_add(1); });
  // The deadline only bounds a failing run; the loop normally leaves once the third run is
  // counted.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (runs.load() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  task.Stop();
  const int after_stop = runs.load();
  EXPECT_GE(after_stop, 3);
  // Twenty intervals pass here, so a task still running would raise the count.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(runs.load(), after_stop);
}

TEST(PeriodicTask, StopEndsTheWaitAtOnceAndWithoutARun) {
  std::atomic<int> runs{0};
  PeriodicTask task;
  task.Start(std::chrono::hours(1), [&runs] { runs.fetch_add(1); });
  task.Stop();  // would hang the test for an hour if it waited out the interval
  EXPECT_EQ(runs.load(), 0);
}

TEST(PeriodicTask, StoppingATaskNeverStartedDoesNothing) {
  PeriodicTask task;
  task.Stop();
}

}  // namespace
}  // namespace vigilon::app
