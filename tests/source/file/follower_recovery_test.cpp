// The follower waits out whatever happens to the path (its directory removed, a file it
// may not open or watch, a new file put under the name by any means) and loses no line
// at rotation, however late the writer reopens.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "follow_harness.h"
#include "source/file/follower.h"

namespace vigilon::source::file::testing {
namespace {

using ::testing::ElementsAre;

// Short pauses keep retries quick; nothing here depends on how long they are.
FollowerOptions QuickRetries() {
  FollowerOptions options;
  options.longest_retry_pause = std::chrono::milliseconds(20);
  return options;
}

// Waits, up to the bound, until condition holds.
bool Eventually(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Whether this process holds a descriptor of the file at path.
bool HoldsOpen(const std::string& path) {
  struct stat wanted;
  if (::stat(path.c_str(), &wanted) != 0) return false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat held;
    if (::stat(entry.path().c_str(), &held) == 0 && held.st_dev == wanted.st_dev &&
        held.st_ino == wanted.st_ino) {
      return true;
    }
  }
  return false;
}

// Holds the follower of a file that holds the line "old" once it is certainly watching:
// what is appended after "old" was delivered is read only after the watches were set.
void HoldOnceWatching(const std::string& path, Recorder& recorder) {
  ASSERT_TRUE(recorder.WaitForLine("old"));
  recorder.HoldAt("hold");
  AppendFile(path, "hold\n");
  ASSERT_TRUE(recorder.WaitUntilHeld());
}

TEST(FollowerDirectory, KeepsWaitingThroughTheDirectoryRemovedAndMadeAgain) {
  const struct {
    const char* what;
    bool unlink_first;  // the file goes first, and the directory while the follower waits
  } cases[] = {{"removed while followed", false}, {"removed while waiting", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    const std::string outer = root.File("log");
    const std::string inner = outer + "/host";
    const std::string path = inner + "/auth.log";
    std::filesystem::create_directories(inner);
    WriteFile(path, "old\n");
    Recorder recorder;
    auto follower = OpenRecorded(path, recorder, QuickRetries());
    ASSERT_TRUE(follower);
    RunningFollower running(std::move(follower), recorder);
    ASSERT_TRUE(recorder.WaitForLine("old"));

    const std::string waiting = "Waiting for " + path + " to appear...";
    if (c.unlink_first) {
      ASSERT_EQ(::unlink(path.c_str()), 0);
      ASSERT_TRUE(recorder.WaitForNotice(waiting));
    }
    std::filesystem::remove_all(outer);
    ASSERT_TRUE(recorder.WaitForNotice(waiting));
    EXPECT_EQ(running.follower().state(), source::SourceState::kWaiting);
    // One level at a time, so that the follower can see each directory appear.
    ASSERT_EQ(::mkdir(outer.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(inner.c_str(), 0755), 0);
    WriteFile(path, "back\n");
    ASSERT_TRUE(recorder.WaitForLine("back"));
    EXPECT_EQ(running.follower().state(), source::SourceState::kFollowing);
    AppendFile(path, "sentinel\n");
    ASSERT_TRUE(recorder.WaitForLine("sentinel"));
    EXPECT_THAT(recorder.lines(), ElementsAre("old", "back", "sentinel"));
    EXPECT_THAT(recorder.notices(), ElementsAre("Re-opening moved/deleted file " + path + " ...",
                                                waiting, "Successfully reopened " + path));
    EXPECT_EQ(running.follower().source_stats().reopens, 1u);
  }
}

// A new file can take the name without a single notice on the file being read.
TEST(FollowerDirectory, FollowsANewFileUnderTheNameThatLeftTheOldOneUntouched) {
  const struct {
    const char* what;
    // Makes the path name another file; path is <root>/logs/auth.log.
    std::function<void(const std::string& root)> replace;
  } cases[] = {
      {"directory moved aside and made again",
       [](const std::string& root) {
         ASSERT_EQ(::rename((root + "/logs").c_str(), (root + "/logs.old").c_str()), 0);
         ASSERT_EQ(::mkdir((root + "/logs").c_str(), 0755), 0);
         WriteFile(root + "/logs/auth.log", "new\n");
       }},
      {"symbolic link pointed at another file",
       [](const std::string& root) {
         WriteFile(root + "/logs/b.log", "new\n");
         ASSERT_EQ(::symlink("b.log", (root + "/logs/next").c_str()), 0);
         ASSERT_EQ(::rename((root + "/logs/next").c_str(), (root + "/logs/auth.log").c_str()), 0);
       }},
      {"file renamed over the name",
       [](const std::string& root) {
         WriteFile(root + "/logs/staged", "new\n");
         ASSERT_EQ(::rename((root + "/logs/staged").c_str(), (root + "/logs/auth.log").c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    const std::string path = root.File("logs/auth.log");
    ASSERT_EQ(::mkdir(root.File("logs").c_str(), 0755), 0);
    if (std::string(c.what).starts_with("symbolic")) {
      WriteFile(root.File("logs/a.log"), "old\n");
      ASSERT_EQ(::symlink("a.log", path.c_str()), 0);
    } else {
      WriteFile(path, "old\n");
    }
    Recorder recorder;
    auto follower = OpenRecorded(path, recorder);
    ASSERT_TRUE(follower);
    RunningFollower running(std::move(follower), recorder);
    HoldOnceWatching(path, recorder);
    c.replace(root.path());
    recorder.Release();

    ASSERT_TRUE(recorder.WaitForLine("new"));
    AppendFile(path, "sentinel\n");
    ASSERT_TRUE(recorder.WaitForLine("sentinel"));
    EXPECT_THAT(recorder.lines(), ElementsAre("old", "hold", "new", "sentinel"));
    EXPECT_THAT(recorder.notices(), ElementsAre("Re-opening moved/deleted file " + path + " ...",
                                                "Successfully reopened " + path));
  }
}

// Opening never blocks: what else takes the name (a FIFO without a writer, a socket) is
// waited out with one notice, from the start as later, until a regular file comes.
TEST(FollowerNotARegularFile, IsWaitedOutUntilARegularFileComes) {
  const struct {
    const char* kind;
    std::function<void(const std::string& path)> make;
  } cases[] = {
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"a socket",
       [](const std::string& path) {
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(path.size(), sizeof address.sun_path);
         std::strcpy(address.sun_path, path.c_str());
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    TempDir dir;
    const std::string path = dir.File("auth.log");
    c.make(path);
    Recorder recorder;
    auto follower = OpenRecorded(path, recorder, QuickRetries());
    ASSERT_TRUE(follower);
    RunningFollower running(std::move(follower), recorder);
    const std::string waiting =
        "Waiting for a regular file at " + path + ": it is " + std::string(c.kind);
    ASSERT_TRUE(recorder.WaitForNotice(waiting));
    EXPECT_EQ(running.follower().state(), source::SourceState::kWaiting);
    WriteFile(dir.File("staged"), "line\n");
    ASSERT_EQ(::rename(dir.File("staged").c_str(), path.c_str()), 0);
    ASSERT_TRUE(recorder.WaitForLine("line"));
    EXPECT_THAT(recorder.notices(), ElementsAre(waiting, "Successfully reopened " + path));
  }
}

class FollowerRefusedTest : public FollowerTest {
 protected:
  void SetUp() override {
    bool can_drop = false;
    std::thread([&can_drop] { can_drop = DropFileAccessOverride(); }).join();
    if (!can_drop) GTEST_SKIP() << "cannot give up the file access override";
  }
  // The follower's thread must not read files whatever their permissions, as root can.
  void StartUnprivileged() {
    Start(QuickRetries(), [this] { dropped_ = DropFileAccessOverride(); });
  }
  std::atomic<bool> dropped_{false};
};

TEST_F(FollowerRefusedTest, RetriesAReopenThatIsRefused) {
  WriteFile(path_, "old\n");
  StartUnprivileged();
  HoldOnceWatching(path_, recorder_);
  ASSERT_TRUE(dropped_);
  const std::string staged = dir_.File("staged");
  WriteFile(staged, "new\n");
  ASSERT_EQ(::chmod(staged.c_str(), 0), 0);
  ASSERT_EQ(::rename(staged.c_str(), path_.c_str()), 0);
  recorder_.Release();
  const std::string refused =
      "Failed to reopen " + path_ + ", retrying: open " + path_ + ": permission denied";
  ASSERT_TRUE(recorder_.WaitForNotice(refused));
  EXPECT_EQ(running_->follower().state(), source::SourceState::kWaiting);
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);

  ASSERT_TRUE(recorder_.WaitForLine("new"));
  EXPECT_EQ(running_->follower().state(), source::SourceState::kFollowing);
  Settle(path_);
  EXPECT_THAT(recorder_.lines(), ElementsAre("old", "hold", "new", "sentinel"));
  EXPECT_THAT(recorder_.notices(), ElementsAre(Reopening(), refused, Reopened()));
}

TEST_F(FollowerRefusedTest, KeepsReadingWhileTheWatchIsRefused) {
  // Held once reading reached the end for the first time, before the watch is set.
  WriteFile(path_, "first\n");
  recorder_.HoldAt("first");
  StartUnprivileged();
  ASSERT_TRUE(recorder_.WaitUntilHeld());
  ASSERT_TRUE(dropped_);
  // The file is open already; watching needs reading. Writing stays allowed to its owner,
  // so that the test appends to it without root's override.
  ASSERT_EQ(::chmod(path_.c_str(), 0200), 0);
  recorder_.Release();
  const std::string refused =
      "Failed to watch " + path_ + ", retrying: inotify_add_watch " + path_ + ": permission denied";
  ASSERT_TRUE(recorder_.WaitForNotice(refused));
  AppendFile(path_, "without a watch\n");
  ASSERT_TRUE(recorder_.WaitForLine("without a watch"));
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  Settle(path_);
  EXPECT_THAT(recorder_.lines(), ElementsAre("first", "without a watch", "sentinel"));
  EXPECT_THAT(recorder_.notices(), ElementsAre(refused));
  EXPECT_EQ(running_->follower().state(), source::SourceState::kFollowing);
}

TEST_F(FollowerTest, RereadsAFileCutAndRefilledPastTheReadPosition) {
  WriteFile(path_, "first\n");
  Start();
  ASSERT_TRUE(recorder_.WaitForLine("first"));
  HoldAtEnd();
  // Copied away and cut to nothing, then written again, all before the follower looks:
  // the file is longer than before, as if it had only grown.
  WriteFile(path_, "after the cut, longer than before\n");
  recorder_.Release();

  ASSERT_TRUE(recorder_.WaitForLine("after the cut, longer than before"));
  Settle(path_);
  EXPECT_THAT(recorder_.lines(),
              ElementsAre("first", "hold", "after the cut, longer than before", "sentinel"));
  EXPECT_THAT(recorder_.notices(), ElementsAre(Truncating(), ReopenedTruncated()));
}

// Rotation by rename and create, with a writer that goes on writing to the renamed file
// for a while before it reopens the path.
TEST_F(FollowerTest, CountsEveryLineOnceWhenTheWriterReopensLateAfterRotation) {
  constexpr int kLines = 3000;
  constexpr int kRotateAt = 1000;
  constexpr int kReopenAt = 2000;
  FollowerOptions options;
  options.moved_file_grace = std::chrono::minutes(1);  // longer than any pause of the writer
  WriteFile(path_, "");
  Start(options);

  int writer = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  for (int i = 0; i < kLines; ++i) {
    if (i == kRotateAt) {
      // The new file takes the name in the same instant as the old one leaves it.
      WriteFile(dir_.File("next"), "");
      ASSERT_EQ(::renameat2(AT_FDCWD, dir_.File("next").c_str(), AT_FDCWD, path_.c_str(),
                            RENAME_EXCHANGE),
                0);
      ASSERT_EQ(::rename(dir_.File("next").c_str(), (path_ + ".1").c_str()), 0);
      // From here on the follower reads the new file; the writer still has the old one.
      ASSERT_TRUE(recorder_.WaitForNotice(Reopened()));
    }
    if (i == kReopenAt) {
      ::close(writer);
      writer = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(writer, 0);
    }
    const std::string line = std::to_string(i) + "\n";
    ASSERT_EQ(::write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ::close(writer);
  // Lines of the two files may come in any interleaving, so the last line of the new file
  // does not mark the end: the count does.
  AppendFile(path_, "sentinel\n");
  ASSERT_TRUE(recorder_.WaitForLineCount(kLines + 1));

  std::vector<std::string> lines = recorder_.lines();
  std::erase(lines, "sentinel");
  std::vector<int> numbers;
  for (const std::string& line : lines) numbers.push_back(std::stoi(line));
  std::sort(numbers.begin(), numbers.end());
  std::vector<int> expected(kLines);
  for (int i = 0; i < kLines; ++i) expected[i] = i;
  EXPECT_TRUE(numbers == expected) << numbers.size() << " lines for " << kLines;
  EXPECT_THAT(recorder_.notices(), ElementsAre(Reopening(), Reopened()));
  EXPECT_EQ(running_->follower().source_stats().lines_read, static_cast<uint64_t>(kLines) + 1);
  EXPECT_EQ(running_->follower().source_stats().reopens, 1u);
}

TEST_F(FollowerTest, GoesOnWhereItStoppedWhenTheMovedFileComesBack) {
  WriteFile(path_, "old\n");
  Start();
  HoldOnceWatching(path_, recorder_);
  ASSERT_EQ(::rename(path_.c_str(), (path_ + ".1").c_str()), 0);
  recorder_.Release();
  ASSERT_TRUE(recorder_.WaitForNotice(Waiting()));
  AppendFile(path_ + ".1", "while away\n");
  ASSERT_TRUE(recorder_.WaitForLine("while away"));
  ASSERT_EQ(::rename((path_ + ".1").c_str(), path_.c_str()), 0);
  ASSERT_TRUE(recorder_.WaitForNotice(Reopened()));
  Settle(path_);
  EXPECT_THAT(recorder_.lines(), ElementsAre("old", "hold", "while away", "sentinel"));
  EXPECT_THAT(recorder_.notices(), ElementsAre(Reopening(), Waiting(), Reopened()));
}

TEST_F(FollowerTest, LetsGoOfTheMovedFileOnceItIsQuiet) {
  FollowerOptions options;
  options.moved_file_grace = std::chrono::milliseconds(50);
  WriteFile(path_, "old\n");
  Start(options);
  ASSERT_TRUE(recorder_.WaitForLine("old"));
  ASSERT_EQ(::rename(path_.c_str(), (path_ + ".1").c_str()), 0);
  WriteFile(path_, "new\n");
  ASSERT_TRUE(recorder_.WaitForLine("new"));
  ASSERT_TRUE(Eventually([&] { return !HoldsOpen(path_ + ".1"); }));
  AppendFile(path_ + ".1", "too late\n");
  Settle(path_);
  EXPECT_THAT(recorder_.lines(), ElementsAre("old", "new", "sentinel"));
}

}  // namespace
}  // namespace vigilon::source::file::testing
