#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "server/signals.h"

namespace vigilon::server {
namespace {

// Delivering SIGINT or SIGTERM is left to the black-box tests: one sent before the
// watcher has subscribed would end the test process.
TEST(SignalWatcher, StopEndsAWatcherThatSawNoSignalWithoutCallingExit) {
  std::atomic<int> exits = 0;
  SignalWatcher watcher;
  watcher.Start([&] { ++exits; });
  watcher.Stop();
  watcher.Stop();  // a second stop finds nothing to join
  EXPECT_EQ(exits.load(), 0);
}

// A SIGHUP sent while start-up holds it back stays pending, and is handed to the watcher
// once it starts; it neither ends the process nor is lost.
TEST(SignalWatcher, AHangUpHeldBackSinceStartUpReachesTheWatcher) {
  HoldHangUps();
  ASSERT_EQ(kill(getpid(), SIGHUP), 0);
  std::promise<void> hung_up;
  std::atomic<int> hang_ups = 0;
  SignalWatcher watcher;
  watcher.OnHangUp([&] {
    if (++hang_ups == 1) hung_up.set_value();
  });
  watcher.Start([] {});
  EXPECT_EQ(hung_up.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  watcher.Stop();
  EXPECT_EQ(hang_ups.load(), 1);
}

TEST(SignalWatcher, StopWithoutStartReturns) {
  SignalWatcher watcher;
  watcher.Stop();
}

}  // namespace
}  // namespace vigilon::server
