// Helpers for tests of the follower: a private directory, a recorder of lines and
// notices with bounded waits, and a follower running Run on a thread of its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tail/follower.h"

namespace vigilon::tail::testing {

// Every wait in these tests gives up after this long.
inline constexpr std::chrono::seconds kPatience{10};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, std::string_view content);
void AppendFile(const std::string& path, std::string_view content);

// Collects what the follower delivers. A line can be made a hold point: the follower
// thread then stays inside on_line for that line until Release, which lets a test change
// the file while the follower is known to be at a given place.
class Recorder {
 public:
  void OnLine(std::string_view line);
  // Records the notice without its date-and-time prefix; a line without a well-formed
  // prefix is recorded whole, so that comparisons show it.
  void OnNotice(std::string_view line);

  void HoldAt(std::string line);
  bool WaitUntilHeld();
  void Release();

  bool WaitForLine(std::string_view line);
  bool WaitForLineCount(size_t count);
  bool WaitForNotice(std::string_view notice);

  std::vector<std::string> lines() const;
  std::vector<std::string> notices() const;

 private:
  template <class Condition>
  bool WaitUntil(Condition condition) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, condition);
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<std::string> notices_;
  std::string hold_at_;
  bool holding_ = false;
  bool held_ = false;
};

// Opens path with the recorder as notice sink and runs the follower on a thread until
// the end of the test, which stops it and insists that Run returns in bounded time.
class RunningFollower {
 public:
  RunningFollower(std::unique_ptr<Follower> follower, Recorder& recorder);
  ~RunningFollower();

  // True once Run has returned, waiting for that up to the bound.
  bool WaitUntilEnded();
  Follower& follower() { return *follower_; }

 private:
  std::unique_ptr<Follower> follower_;
  Recorder& recorder_;
  std::mutex mutex_;
  std::condition_variable ended_changed_;
  bool ended_ = false;
  std::thread thread_;
};

// Follower::Open with the recorder as notice sink; fails the test when it fails.
std::unique_ptr<Follower> OpenRecorded(const std::string& path, Recorder& recorder);

}  // namespace vigilon::tail::testing
