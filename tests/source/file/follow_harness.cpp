/*
 * Runs a follower on its own thread and lets the test thread wait for what it delivers.
 * OpenRecorded connects notices and caught-up calls to a Recorder, then RunningFollower starts Run
 * and passes on the lines. The Recorder has one mutex and one condition variable for both sides:
 * the follower stores and signals, the test waits with a time limit. A hold uses the same pair,
 * with HoldAt naming the line, OnCaughtUp blocking the follower and Release letting it go on.
 */
#include "follow_harness.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace vigilon::source::file::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tail_test.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {

void WriteWithFlags(const std::string& path, std::string_view content, int flags) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
  ASSERT_GE(fd, 0) << path;
  // write may take fewer bytes than asked, so the loop goes on with the rest. Empty content skips
  // the loop, but open has already applied O_TRUNC: WriteFile(path, "") empties the file.
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    ASSERT_GT(n, 0) << path;
    content.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
}

}  // namespace

void WriteFile(const std::string& path, std::string_view content) {
  WriteWithFlags(path, content, O_TRUNC);
}

void AppendFile(const std::string& path, std::string_view content) {
  WriteWithFlags(path, content, O_APPEND);
}

void Recorder::OnLine(std::string_view line) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(line);
  changed_.notify_all();
}

void Recorder::OnCaughtUp() {
  std::unique_lock lock(mutex_);
  ++times_caught_up_;
  changed_.notify_all();
  // The hold point is cleared first, so one HoldAt holds the follower once. The wait gives up the
  // mutex, which lets the test see held_ and call Release; after kPatience the follower goes on by
  // itself.
  if (!hold_at_.empty() && !lines_.empty() && lines_.back() == hold_at_) {
    hold_at_.clear();
    held_ = true;
    holding_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, kPatience, [this] { return !holding_; });
  }
}

namespace {

// "YYYY/MM/DD HH:MM:SS ": digits everywhere but at the separators.
bool StartsWithTimePrefix(std::string_view line) {
  // Twenty characters, the number that OnNotice erases. Values are not range-checked: month 99
  // passes.
  constexpr std::string_view kShape = "0000/00/00 00:00:00 ";
  if (line.size() < kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (kShape[i] == '0' ? !digit : line[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace

void Recorder::OnNotice(std::string_view line) {
  std::string text(line);
  if (StartsWithTimePrefix(text)) text.erase(0, 20);
  std::lock_guard lock(mutex_);
  notices_.push_back(std::move(text));
  changed_.notify_all();
}

// Set the hold point before writing the line, or the follower may already have caught up past it.
// Resetting held_ keeps WaitUntilHeld from returning at once because of an earlier hold.
void Recorder::HoldAt(std::string line) {
  std::lock_guard lock(mutex_);
  hold_at_ = std::move(line);
  held_ = false;
}

bool Recorder::WaitUntilHeld() {
  return WaitUntil([this] { return held_; });
}

void Recorder::Release() {
  std::lock_guard lock(mutex_);
  hold_at_.clear();
  holding_ = false;
  changed_.notify_all();
}

bool Recorder::WaitForLine(std::string_view line) {
  return WaitUntil([&] {
    for (const std::string& seen : lines_) {
      if (seen == line) return true;
    }
    return false;
  });
}

bool Recorder::WaitForLineCount(size_t count) {
  return WaitUntil([&] { return lines_.size() >= count; });
}

// Strictly more than times: given 3, it waits for the fourth. Take the count before changing the
// file, or the change may already be counted in it.
bool Recorder::WaitForCaughtUpAfter(size_t times) {
  return WaitUntil([&] { return times_caught_up_ > times; });
}

size_t Recorder::times_caught_up() const {
  std::lock_guard lock(mutex_);
  return times_caught_up_;
}

bool Recorder::WaitForNotice(std::string_view notice) {
  return WaitUntil([&] {
    for (const std::string& seen : notices_) {
      if (seen == notice) return true;
    }
    return false;
  });
}

std::vector<std::string> Recorder::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> Recorder::notices() const {
  std::lock_guard lock(mutex_);
  return notices_;
}

RunningFollower::RunningFollower(std::unique_ptr<Follower> follower, Recorder& recorder,
                                 std::function<void()> before_run)
    : follower_(std::move(follower)), recorder_(recorder) {
  // Started in the body, once mutex_ and ended_changed_ exist, as the new thread uses both.
  thread_ = std::thread([this, before_run = std::move(before_run)] {
    if (before_run) before_run();
    follower_->Run([this](std::string_view line) { recorder_.OnLine(line); });
    std::lock_guard lock(mutex_);
    ended_ = true;
    ended_changed_.notify_all();
  });
}

bool RunningFollower::WaitUntilEnded() {
  std::unique_lock lock(mutex_);
  return ended_changed_.wait_for(lock, kPatience, [this] { return ended_; });
}

RunningFollower::~RunningFollower() {
  recorder_.Release();  // in case a failed test left the follower held
  follower_->Stop();
  if (!WaitUntilEnded()) {
    // Joining would hang the whole test run; a follower that ignores Stop is a failure
    // worth stopping for.
    ADD_FAILURE() << "Run did not return after Stop";
    std::abort();
  }
  thread_.join();
}

// The callbacks refer to the recorder, so it must outlive the follower.
std::unique_ptr<Follower> OpenRecorded(const std::string& path, Recorder& recorder,
                                       FollowerOptions options) {
  options.notices = [&recorder](std::string_view line) { recorder.OnNotice(line); };
  auto opened = Follower::Open(path, std::move(options));
  if (!opened) {
    ADD_FAILURE() << "Open failed: " << opened.error().message();
    return nullptr;
  }
  opened.value()->SetCaughtUp([&recorder] { recorder.OnCaughtUp(); });
  return std::move(opened.value());
}

bool DropFileAccessOverride() {
  // The raw system calls: capabilities belong to each thread, and the C library's wrappers
  // would change those of every thread of the process.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  // Capability n is bit n % 32 of word n / 32: CAP_DAC_OVERRIDE is 1 and CAP_DAC_READ_SEARCH is 2,
  // so both bits lie in data[0]. The permitted set is left as it was.
  for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    data[capability / 32].effective &= ~(1u << (capability % 32));
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace vigilon::source::file::testing
