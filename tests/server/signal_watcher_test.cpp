#include <gtest/gtest.h>

#include <atomic>

#include "server/signals.h"

namespace vigilon::server {
namespace {

// Delivering a real signal is left to the black-box tests: a signal sent before the
// watcher has subscribed would end the test process.
TEST(SignalWatcher, StopEndsAWatcherThatSawNoSignalWithoutCallingExit) {
  std::atomic<int> exits = 0;
  SignalWatcher watcher;
  watcher.Start([&] { ++exits; });
  watcher.Stop();
  watcher.Stop();  // a second stop finds nothing to join
  EXPECT_EQ(exits.load(), 0);
}

TEST(SignalWatcher, StopWithoutStartReturns) {
  SignalWatcher watcher;
  watcher.Stop();
}

}  // namespace
}  // namespace vigilon::server
