#include "source/file/follower.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/unique_fd.h"
#include "follow_harness.h"

namespace vigilon::source::file::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The masks of every event queued on an inotify descriptor.
std::vector<uint32_t> DrainEventMasks(int fd) {
  std::vector<uint32_t> masks;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count <= 0) return masks;
    for (ssize_t at = 0; at < count;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      masks.push_back(event.mask);
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
}

TEST(FollowerOpen, FailsWithTheSystemErrorText) {
  TempDir dir;
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {dir.File("missing.log"), "open " + dir.File("missing.log") + ": no such file or directory"},
      {"", "open : no such file or directory"},
      {dir.File("missing/auth.log"),
       "open " + dir.File("missing/auth.log") + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    auto opened = Follower::Open(c.path);
    ASSERT_FALSE(opened) << c.path;
    EXPECT_EQ(opened.error().message(), c.error);
  }
}

TEST(FollowerLines, SplitAtLineFeedsOnly) {
  // The lines of the content, and of "later\n" appended once the follower has read the
  // content to its end: a last line without its line feed waits for the rest of it.
  const struct {
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {"later"}},
      {"one\ntwo\n", {"one", "two", "later"}},
      {"dos\r\nline\r\n", {"dos\r", "line\r", "later"}},
      {"\n\nafter empty\n\n", {"", "", "after empty", "", "later"}},
      {"no line feed yet, ", {"no line feed yet, later"}},
      {"a\rb\n", {"a\rb", "later"}},
      {std::string("nul\0inside\n", 11), {std::string("nul\0inside", 10), "later"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.content));
    TempDir dir;
    const std::string path = dir.File("auth.log");
    WriteFile(path, c.content);
    Recorder recorder;
    auto follower = OpenRecorded(path, recorder);
    ASSERT_TRUE(follower);
    RunningFollower running(std::move(follower), recorder);
    ASSERT_TRUE(recorder.WaitForCaughtUpAfter(0));
    AppendFile(path, "later\n");
    ASSERT_TRUE(recorder.WaitForLine(c.lines.back()));
    EXPECT_EQ(recorder.lines(), c.lines);
    EXPECT_THAT(recorder.notices(), IsEmpty());
  }
}

TEST_F(FollowerTest, DeliversLinesAppendedLater) {
  WriteFile(path_, "");
  Start();
  AppendFile(path_, "one\ntwo\n");
  ASSERT_TRUE(recorder_.WaitForLine("two"));
  AppendFile(path_, "three\n");
  Settle(path_);
  EXPECT_THAT(recorder_.lines(), ElementsAre("one", "two", "three", "sentinel"));
}

// A writer's pieces end anywhere in a line (rsyslog writes in blocks of 4 KiB): a line is
// handed over once its line feed has come.
TEST_F(FollowerTest, HoldsALineUntilItsLineFeedComes) {
  WriteFile(path_, "first\n");
  Start();
  // Written at once, so the follower reads the start of the second line with the first.
  AppendFile(path_, "one\nMar  3 10:15:01 web1 sshd[812]: Accepted ");
  ASSERT_TRUE(recorder_.WaitForLine("one"));
  AppendFile(path_, "publickey for alice\n");
  Settle(path_);
  EXPECT_THAT(
      recorder_.lines(),
      ElementsAre("first", "one", "Mar  3 10:15:01 web1 sshd[812]: Accepted publickey for alice",
                  "sentinel"));
}

// A line held without its line feed is the last of a file that grows no more: it is
// handed over alone, whenever the follower lets go of the file.
TEST(FollowerLines, AHeldLineIsDeliveredAloneWhenItsFileGrowsNoMore) {
  const struct {
    const char* what;
    std::function<void(const std::string& path)> end_file;
  } cases[] = {
      {"truncated", [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 0), 0); }},
      {"moved away",
       [](const std::string& path) {
         ASSERT_EQ(::rename(path.c_str(), (path + ".1").c_str()), 0);
       }},
      {"removed", [](const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("auth.log");
    WriteFile(path, "one\nheld");
    Recorder recorder;
    FollowerOptions options;
    options.moved_file_grace = std::chrono::milliseconds(50);
    auto follower = OpenRecorded(path, recorder, options);
    ASSERT_TRUE(follower);
    RunningFollower running(std::move(follower), recorder);
    ASSERT_TRUE(recorder.WaitForLine("one"));
    c.end_file(path);
    AppendFile(path, "new\n");
    ASSERT_TRUE(recorder.WaitForLine("held"));
    AppendFile(path, "sentinel\n");
    ASSERT_TRUE(recorder.WaitForLine("sentinel"));
    // A moved file's last line comes when the grace for its writer is over, after lines
    // of the new file perhaps.
    EXPECT_THAT(recorder.lines(), UnorderedElementsAre("one", "held", "new", "sentinel"));
    EXPECT_EQ(recorder.lines().front(), "one");
  }
}

TEST_F(FollowerTest, DeliversLongLinesWholeAndManyLinesInOrder) {
  // Lines of every length around the read size: a line longer than a block, and many
  // lines that straddle block boundaries.
  std::vector<std::string> expected;
  expected.push_back(std::string(1 << 20, 'x'));
  expected.push_back("short");
  for (int i = 0; i < 100000; ++i) expected.push_back(std::string(i % 97, 'a' + i % 26));
  expected.push_back(std::string(300 * 1024, 'y'));
  std::string content;
  for (const std::string& line : expected) content += line + "\n";
  WriteFile(path_, content);
  Start();
  Settle(path_);
  expected.push_back("sentinel");
  std::vector<std::string> lines = recorder_.lines();
  ASSERT_EQ(lines.size(), expected.size());
  EXPECT_TRUE(lines == expected);  // not EXPECT_EQ: a megabyte of output would bury the rest
}

TEST_F(FollowerTest, SkipsLinesLongerThan16MiBWithANotice) {
  const std::string too_long(16 * 1024 * 1024 + 1, 'z');
  // One such line whole, and one cut by the end of the file, whose rest comes later.
  WriteFile(path_, "before\n" + too_long + "\nmiddle\n" + too_long);
  Start();
  ASSERT_TRUE(recorder_.WaitForLine("middle"));
  AppendFile(path_, "rest of the long line\nafter\n");
  Settle(path_);
  const std::vector<std::string> expected = {"before", "middle", "after", "sentinel"};
  // Not EXPECT_EQ: sixteen megabytes of output would bury the rest.
  EXPECT_TRUE(recorder_.lines() == expected) << recorder_.lines().size() << " lines";
  const std::string skipping = "Skipping a line longer than 16 MiB in " + path_;
  EXPECT_THAT(recorder_.notices(), ElementsAre(skipping, skipping));
  const source::SourceStats stats = running_->follower().source_stats();
  EXPECT_EQ(stats.lines_skipped, 2u);
  EXPECT_EQ(stats.lines_read, 4u);
}

TEST_F(FollowerTest, RereadsATruncatedFileFromItsStart) {
  WriteFile(path_, "before one\nbefore two\n");
  Start();
  ASSERT_TRUE(recorder_.WaitForLine("before two"));
  ASSERT_EQ(::truncate(path_.c_str(), 0), 0);
  AppendFile(path_, "after\n");
  ASSERT_TRUE(recorder_.WaitForLine("after"));
  Settle(path_);
  EXPECT_THAT(recorder_.lines(), ElementsAre("before one", "before two", "after", "sentinel"));
  EXPECT_THAT(recorder_.notices(), ElementsAre(Truncating(), ReopenedTruncated()));
}

TEST_F(FollowerTest, FollowsTheNewFileAfterAMove) {
  WriteFile(path_, "old\n");
  Start();
  ASSERT_TRUE(recorder_.WaitForLine("old"));
  recorder_.HoldAt("hold");
  AppendFile(path_, "hold\n");
  ASSERT_TRUE(recorder_.WaitUntilHeld());
  ASSERT_EQ(::rename(path_.c_str(), (path_ + ".1").c_str()), 0);
  WriteFile(path_, "new one\n");
  recorder_.Release();

  ASSERT_TRUE(recorder_.WaitForLine("new one"));
  AppendFile(path_, "new two\n");
  Settle(path_);
  EXPECT_THAT(recorder_.lines(), ElementsAre("old", "hold", "new one", "new two", "sentinel"));
  EXPECT_THAT(recorder_.notices(), ElementsAre(Reopening(), Reopened()));
}

TEST_F(FollowerTest, WaitsForADeletedFileToAppearAgain) {
  WriteFile(path_, "old\n");
  Start();
  ASSERT_TRUE(recorder_.WaitForLine("old"));
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  ASSERT_TRUE(recorder_.WaitForNotice(Waiting()));
  EXPECT_EQ(running_->follower().state(), source::SourceState::kWaiting);
  WriteFile(path_, "late\n");
  ASSERT_TRUE(recorder_.WaitForLine("late"));
  EXPECT_EQ(running_->follower().state(), source::SourceState::kFollowing);
  Settle(path_);
  EXPECT_THAT(recorder_.lines(), ElementsAre("old", "late", "sentinel"));
  EXPECT_THAT(recorder_.notices(), ElementsAre(Reopening(), Waiting(), Reopened()));
}

TEST_F(FollowerTest, NoticesAFileMovedIntoPlaceWhileWaiting) {
  WriteFile(path_, "old\n");
  Start();
  ASSERT_TRUE(recorder_.WaitForLine("old"));
  ASSERT_EQ(::rename(path_.c_str(), (path_ + ".1").c_str()), 0);
  ASSERT_TRUE(recorder_.WaitForNotice(Waiting()));
  WriteFile(dir_.File("staged"), "moved in\n");
  ASSERT_EQ(::rename(dir_.File("staged").c_str(), path_.c_str()), 0);
  ASSERT_TRUE(recorder_.WaitForLine("moved in"));
  Settle(path_);
  EXPECT_THAT(recorder_.lines(), ElementsAre("old", "moved in", "sentinel"));
  EXPECT_THAT(recorder_.notices(), ElementsAre(Reopening(), Waiting(), Reopened()));
}

TEST_F(FollowerTest, ReadsTheOldFileToItsEndBeforeSwitchingToTheNewOne) {
  WriteFile(path_, "first\n");
  Start();
  ASSERT_TRUE(recorder_.WaitForLine("first"));
  HoldAtEnd();
  // The writer adds its last lines, the file is rotated away and a new one created, all
  // before the follower looks again; a writer still holding the old file adds one more.
  AppendFile(path_, "last before rotation\n");
  ASSERT_EQ(::rename(path_.c_str(), (path_ + ".1").c_str()), 0);
  WriteFile(path_, "new file\n");
  AppendFile(path_ + ".1", "straggler\n");
  recorder_.Release();

  ASSERT_TRUE(recorder_.WaitForLine("new file"));
  Settle(path_);
  EXPECT_THAT(recorder_.lines(), ElementsAre("first", "hold", "last before rotation", "straggler",
                                             "new file", "sentinel"));
  EXPECT_THAT(recorder_.notices(), ElementsAre(Reopening(), Reopened()));
}

// Changes made after reading hit the end of the file and before the watch was set bring
// no notice; the follower must find them by itself. It says it has caught up in between,
// so holding it there holds the follower before the watch.
TEST_F(FollowerTest, ReadsLinesAppendedBeforeTheWatchWasSet) {
  StartHeldAtFirstLine();
  AppendFile(path_, "appended\n");
  recorder_.Release();
  ASSERT_TRUE(recorder_.WaitForLine("appended"));
  Settle(path_);
  EXPECT_THAT(recorder_.lines(), ElementsAre("first", "appended", "sentinel"));
}

TEST_F(FollowerTest, NoticesAMoveBeforeTheWatchWasSet) {
  StartHeldAtFirstLine();
  AppendFile(path_, "last old\n");
  ASSERT_EQ(::rename(path_.c_str(), (path_ + ".1").c_str()), 0);
  WriteFile(path_, "new\n");
  recorder_.Release();
  ASSERT_TRUE(recorder_.WaitForLine("new"));
  Settle(path_);
  EXPECT_THAT(recorder_.lines(), ElementsAre("first", "last old", "new", "sentinel"));
  EXPECT_THAT(recorder_.notices(), ElementsAre(Reopening(), Reopened()));
}

// A file moved before its watch was set is watched as itself, not as the file that took
// its name: what its writer appends after the move comes at once, not when the grace for
// it is over.
TEST_F(FollowerTest, WatchesAFileMovedBeforeItsWatchWasSet) {
  FollowerOptions options;
  options.moved_file_grace = std::chrono::minutes(1);
  WriteFile(path_, "first\n");
  recorder_.HoldAt("first");
  Start(options);
  ASSERT_TRUE(recorder_.WaitUntilHeld());
  ASSERT_EQ(::rename(path_.c_str(), (path_ + ".1").c_str()), 0);
  WriteFile(path_, "new\n");
  recorder_.Release();
  ASSERT_TRUE(recorder_.WaitForLine("new"));
  AppendFile(path_ + ".1", "straggler\n");
  ASSERT_TRUE(recorder_.WaitForLine("straggler"));
  Settle(path_);
  EXPECT_THAT(recorder_.lines(), ElementsAre("first", "new", "straggler", "sentinel"));
  EXPECT_THAT(recorder_.notices(), ElementsAre(Reopening(), Reopened()));
}

TEST_F(FollowerTest, NoticesADeletionBeforeTheWatchWasSet) {
  StartHeldAtFirstLine();
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  recorder_.Release();
  ASSERT_TRUE(recorder_.WaitForNotice(Waiting()));
  WriteFile(path_, "new\n");
  ASSERT_TRUE(recorder_.WaitForLine("new"));
  Settle(path_);
  EXPECT_THAT(recorder_.lines(), ElementsAre("first", "new", "sentinel"));
  EXPECT_THAT(recorder_.notices(), ElementsAre(Reopening(), Waiting(), Reopened()));
}

TEST_F(FollowerTest, NoticesAMoveWhoseNoticeTheKernelDropped) {
  int max_queued = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> max_queued;
  if (max_queued <= 0 || max_queued > 200000) GTEST_SKIP() << "inotify queue too long to fill";

  WriteFile(path_, "first\n");
  Start();
  ASSERT_TRUE(recorder_.WaitForLine("first"));
  HoldAtEnd();
  // A queue of our own, watching the same events and never read, shows that the move's
  // notice really was dropped.
  UniqueFd witness(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(witness.valid());
  ASSERT_GE(::inotify_add_watch(witness.get(), path_.c_str(), IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF),
            0);
  // Fill the follower's queue while it is held. Two kinds of event alternate, since the
  // kernel merges a notice identical to the one queued last. Once the queue is full the
  // kernel drops every further notice, the move among them, and queues an overflow mark.
  const off_t size = static_cast<off_t>(std::string("first\nhold\n").size());
  for (int i = 0; i <= max_queued / 2 + 16; ++i) {
    ASSERT_EQ(::chmod(path_.c_str(), i % 2 ? 0600 : 0644), 0);
    ASSERT_EQ(::truncate(path_.c_str(), size), 0);  // same size: a notice, but no new text
  }
  ASSERT_EQ(::rename(path_.c_str(), (path_ + ".1").c_str()), 0);
  WriteFile(path_, "new\n");
  const std::vector<uint32_t> masks = DrainEventMasks(witness.get());
  ASSERT_FALSE(masks.empty());
  EXPECT_EQ(masks.back(), static_cast<uint32_t>(IN_Q_OVERFLOW));
  for (uint32_t mask : masks) ASSERT_FALSE(mask & IN_MOVE_SELF);
  recorder_.Release();

  ASSERT_TRUE(recorder_.WaitForLine("new"));
  Settle(path_);
  EXPECT_THAT(recorder_.lines(), ElementsAre("first", "hold", "new", "sentinel"));
  EXPECT_THAT(recorder_.notices(), ElementsAre(Reopening(), Reopened()));
}

TEST_F(FollowerTest, EndsQuietlyOnADirectory) {
  auto follower = OpenRecorded(dir_.path(), recorder_);
  ASSERT_TRUE(follower);
  RunningFollower running(std::move(follower), recorder_);
  EXPECT_TRUE(running.WaitUntilEnded());
  EXPECT_EQ(running.follower().state(), source::SourceState::kFailed);
  EXPECT_THAT(recorder_.lines(), IsEmpty());
  EXPECT_THAT(recorder_.notices(), IsEmpty());
}

TEST_F(FollowerTest, StopEndsRunWhileWaitingForTheFileToAppear) {
  WriteFile(path_, "old\n");
  Start();
  ASSERT_TRUE(recorder_.WaitForLine("old"));
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  ASSERT_TRUE(recorder_.WaitForNotice(Waiting()));
  running_->follower().Stop();
  EXPECT_TRUE(running_->WaitUntilEnded());
  EXPECT_EQ(running_->follower().state(), source::SourceState::kStopped);
}

TEST(FollowerStop, BeforeRunMakesRunReturnAtOnce) {
  TempDir dir;
  WriteFile(dir.File("auth.log"), "line\n");
  Recorder recorder;
  auto follower = OpenRecorded(dir.File("auth.log"), recorder);
  ASSERT_TRUE(follower);
  EXPECT_EQ(follower->state(), source::SourceState::kStarting);
  follower->Stop();
  follower->Run([&recorder](std::string_view line) { recorder.OnLine(line); });
  EXPECT_THAT(recorder.lines(), IsEmpty());
}

// Before it waits for more, the follower says that it has handed out every line it has:
// a sink that holds lines back must not keep them through a quiet spell.
TEST(FollowerCaughtUp, IsCalledOnceTheLinesThereAreDeliveredBeforeWaiting) {
  TempDir dir;
  const std::string path = dir.File("auth.log");
  WriteFile(path, "one\ntwo\n");
  Recorder recorder;
  std::unique_ptr<Follower> follower = OpenRecorded(path, recorder);
  ASSERT_TRUE(follower);
  std::mutex mutex;
  std::condition_variable called;
  std::vector<std::size_t> lines_when_called;
  follower->SetCaughtUp([&] {
    std::lock_guard lock(mutex);
    lines_when_called.push_back(recorder.lines().size());
    called.notify_all();
  });
  auto caught_up_with = [&](std::size_t lines) {
    std::unique_lock lock(mutex);
    return called.wait_for(lock, kPatience, [&] {
      return !lines_when_called.empty() && lines_when_called.back() == lines;
    });
  };
  RunningFollower running(std::move(follower), recorder);
  EXPECT_TRUE(caught_up_with(2));
  AppendFile(path, "three\n");
  EXPECT_TRUE(caught_up_with(3));
}

}  // namespace
}  // namespace vigilon::source::file::testing
