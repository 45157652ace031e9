// Helpers for tests of the follower: a private directory, a recorder of lines and
// notices with bounded waits, and a follower running Run on a thread of its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "source/file/follower.h"

namespace vigilon::source::file::testing {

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

// Collects what the follower delivers, and counts the times it has caught up. A line can
// be made a hold point: the follower thread then stays inside the caught-up call that
// follows the line until Release, which lets a test change the file while the follower
// is known to have read to its end.
class Recorder {
 public:
  void OnLine(std::string_view line);
  // Records the notice without its date-and-time prefix; a line without a well-formed
  // prefix is recorded whole, so that comparisons show it.
  void OnNotice(std::string_view line);
  void OnCaughtUp();

  void HoldAt(std::string line);
  bool WaitUntilHeld();
  void Release();

  bool WaitForLine(std::string_view line);
  bool WaitForLineCount(size_t count);
  bool WaitForNotice(std::string_view notice);
  // Waits until the follower has caught up more than `times` times in all.
  bool WaitForCaughtUpAfter(size_t times);
  size_t times_caught_up() const;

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
  size_t times_caught_up_ = 0;
  std::string hold_at_;
  bool holding_ = false;
  bool held_ = false;
};

// Opens path with the recorder as notice sink and runs the follower on a thread until
// the end of the test, which stops it and insists that Run returns in bounded time.
// before_run, when given, runs first on that thread.
class RunningFollower {
 public:
  RunningFollower(std::unique_ptr<Follower> follower, Recorder& recorder,
                  std::function<void()> before_run = nullptr);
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

// Follower::Open with the recorder as notice sink and caught-up call; fails the test when
// it fails.
std::unique_ptr<Follower> OpenRecorded(const std::string& path, Recorder& recorder,
                                       FollowerOptions options = {});

// Takes from the calling thread, and from it alone, the privilege to read and search files
// whatever their permissions, so that a test running as root can be refused access.
// False when the kernel refuses.
bool DropFileAccessOverride();

// A follower of auth.log in a private directory, with the texts of its notices.
class FollowerTest : public ::testing::Test {
 protected:
  void Start(FollowerOptions options = {}, std::function<void()> before_run = nullptr) {
    auto follower = OpenRecorded(path_, recorder_, std::move(options));
    ASSERT_TRUE(follower);
    running_ =
        std::make_unique<RunningFollower>(std::move(follower), recorder_, std::move(before_run));
  }

  // Starts on a file of one line and holds the follower once reading has reached the end
  // of the file for the first time, before the watch is set.
  void StartHeldAtFirstLine() {
    WriteFile(path_, "first\n");
    recorder_.HoldAt("first");
    Start();
    ASSERT_TRUE(recorder_.WaitUntilHeld());
  }

  // Appends a last line and holds the follower once it has read it: reading hit the end
  // of the file, so the follower is about to wait for notices and the test can change
  // the file before it looks again.
  void HoldAtEnd() {
    recorder_.HoldAt("hold");
    AppendFile(path_, "hold\n");
    ASSERT_TRUE(recorder_.WaitUntilHeld());
  }

  // Appends a last line and waits for it: every line before it has then been delivered,
  // and a line delivered twice would show in the full list.
  void Settle(const std::string& path) {
    AppendFile(path, "sentinel\n");
    ASSERT_TRUE(recorder_.WaitForLine("sentinel"));
  }

  std::string Truncating() const { return "Re-opening truncated file " + path_ + " ..."; }
  std::string ReopenedTruncated() const { return "Successfully reopened truncated " + path_; }
  std::string Reopening() const { return "Re-opening moved/deleted file " + path_ + " ..."; }
  std::string Waiting() const { return "Waiting for " + path_ + " to appear..."; }
  std::string Reopened() const { return "Successfully reopened " + path_; }

  TempDir dir_;
  const std::string path_ = dir_.File("auth.log");
  Recorder recorder_;
  std::unique_ptr<RunningFollower> running_;
};

}  // namespace vigilon::source::file::testing
