// Where the follower stands between lines, starting where an earlier run stopped, and
// finding the files rotated away meanwhile.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "source/file/follow_harness.h"
#include "source/file/follower.h"
#include "source/file/rotated_files.h"

namespace vigilon::source::file {
namespace {

using testing::AppendFile;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::Recorder;
using testing::RunningFollower;
using testing::TempDir;
using testing::WriteFile;

// Runs the follower until that many lines are delivered, keeping the offset it reports
// inside the sink after each line.
std::vector<std::uint64_t> OffsetsAfterEachLine(Follower& follower, size_t lines) {
  std::vector<std::uint64_t> offsets;
  follower.Run([&](std::string_view) {
    std::optional<source::FilePosition> position = follower.file_position();
    offsets.push_back(position ? position->offset : ~0ull);
    if (offsets.size() == lines) follower.Stop();
  });
  return offsets;
}

TEST(FollowerPosition, StandsJustPastEachLineDelivered) {
  const struct {
    std::string content;
    std::vector<std::uint64_t> offsets;
  } cases[] = {
      {"one\ntwo\n", {4, 8}},
      {"\n\nx\n", {1, 2, 4}},
      {"whole\nheld without its line feed", {6}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.File("auth.log");
    WriteFile(path, c.content);
    auto follower = Follower::Open(path);
    ASSERT_TRUE(follower);
    EXPECT_THAT(OffsetsAfterEachLine(**follower, c.offsets.size()), ElementsAreArray(c.offsets));
    std::optional<source::FilePosition> end = (*follower)->file_position();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->offset, c.offsets.back());
    EXPECT_EQ(end->fingerprint, c.content.substr(0, c.offsets.back()));
  }
}

// The positions the follower reports each time it has caught up, as its thread sees them.
class PositionRecorder {
 public:
  explicit PositionRecorder(Follower& follower, Recorder& recorder) {
    follower.SetCaughtUp([this, &follower, &recorder] {
      std::optional<source::FilePosition> position = follower.file_position();
      {
        std::lock_guard lock(mutex_);
        last_ = position;
      }
      recorder.OnCaughtUp();
    });
  }
  // Waits until the last position reported satisfies wanted.
  bool WaitFor(const std::function<bool(const std::optional<source::FilePosition>&)>& wanted) {
    const auto give_up = std::chrono::steady_clock::now() + testing::kPatience;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (wanted(last_)) return true;
      }
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  std::mutex mutex_;
  std::optional<source::FilePosition> last_;
};

std::uint64_t InodeOf(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// While a moved file is still read, the position stands in one file that tells all that
// was counted: the moved one while nothing of the new one is, the new one once the moved
// one is read to its end; a stop reads the moved file to its end for that.
TEST(FollowerPosition, StandsInOneFileWhileAMovedFileIsStillRead) {
  TempDir dir;
  const std::string path = dir.File("auth.log");
  WriteFile(path, "old\n");
  const std::uint64_t old_inode = InodeOf(path);
  Recorder recorder;
  FollowerOptions options;
  options.moved_file_grace = std::chrono::minutes(1);
  std::unique_ptr<Follower> opened = testing::OpenRecorded(path, recorder, options);
  ASSERT_TRUE(opened);
  Follower& follower = *opened;
  PositionRecorder positions(follower, recorder);
  RunningFollower running(std::move(opened), recorder);
  ASSERT_TRUE(recorder.WaitForLine("old"));

  ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
  WriteFile(path, "");
  const std::uint64_t new_inode = InodeOf(path);
  EXPECT_TRUE(positions.WaitFor([&](const auto& at) {
    return at && at->inode == old_inode && at->offset == 4 && at->fingerprint == "old\n";
  })) << "in the moved file";
  AppendFile(path, "new\n");
  EXPECT_TRUE(positions.WaitFor([&](const auto& at) {
    return at && at->inode == new_inode && at->offset == 4;
  })) << "in the new file";
  AppendFile(path + ".1", "late\nheld");
  ASSERT_TRUE(recorder.WaitForLine("late"));
  EXPECT_TRUE(positions.WaitFor([](const auto& at) { return !at; })) << "part of each counted";

  follower.Stop();
  ASSERT_TRUE(running.WaitUntilEnded());
  EXPECT_THAT(recorder.lines(), ElementsAre("old", "new", "late", "held"));
  std::optional<source::FilePosition> end = follower.file_position();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->inode, new_inode);
  EXPECT_EQ(end->offset, 4u);
}

source::FilePosition After(const std::string& path, off_t offset) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY));
  return *PositionIn(fd.get(), offset);
}

TEST(FollowerStartAt, StartsThereOnlyInTheSameFileWithTheSameTextBefore) {
  TempDir dir;
  const std::string path = dir.File("auth.log");
  const struct {
    std::string name;
    std::function<void()> change;
    std::vector<std::string> lines;
  } cases[] = {
      {"appended", [&] { AppendFile(path, "three\n"); }, {"two", "three"}},
      {"rewritten in place",
       [&] { WriteFile(path, "ONE\ntwo\n"); },  // same inode, other text
       {"ONE", "two"}},
      {"replaced",
       [&] {
         WriteFile(path + ".new", "one\ntwo\n");
         std::rename((path + ".new").c_str(), path.c_str());
       },
       {"one", "two"}},
      {"cut shorter", [&] { WriteFile(path, "on\n"); }, {"on"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, "one\ntwo\n");
    const source::FilePosition saved = After(path, 4);
    c.change();
    Recorder recorder;
    FollowerOptions options;
    options.start_at = saved;
    auto follower = testing::OpenRecorded(path, recorder, options);
    ASSERT_TRUE(follower);
    const bool resumed = follower->started_at_saved_position();
    RunningFollower running(std::move(follower), recorder);
    ASSERT_TRUE(recorder.WaitForLineCount(c.lines.size()));
    EXPECT_EQ(recorder.lines(), c.lines);
    EXPECT_EQ(resumed, c.lines.front() == "two");
  }
}

// What the rotated files hold when each is read through, path by path (relative to the
// directory), and the gaps as "<name> (<reason>)".
struct Found {
  std::vector<std::string> read;
  std::vector<std::string> gaps;
};

Found ReadThrough(const TempDir& dir, RotatedFiles rotated) {
  Found found;
  for (const auto& file : rotated.to_read) {
    std::string text = file->path().substr(dir.path().size() + 1) + ":";
    file->Run([&](std::string_view line) { text += " " + std::string(line); });
    found.read.push_back(text);
  }
  for (const RotationGap& gap : rotated.gaps)
    found.gaps.push_back(gap.path.substr(dir.path().size() + 1) + " (" + gap.reason + ")");
  return found;
}

// The file last read is found by its identity wherever the rotation moved it, its rest is
// read, then each file rotated after it whole, oldest first.
TEST(RotatedFiles, FindTheFileLastReadAndEveryFileRotatedAfterIt) {
  const struct {
    const char* what;
    // Rotates auth.log, whose saved position is after "one", while the exporter is down;
    // returns the file its follower holds, when it is not the one under the path.
    std::function<std::optional<std::string>(const TempDir& dir)> rotate;
    std::vector<std::string> read;
    std::vector<std::string> gaps;
  } cases[] = {
      {"renamed once",
       [](const TempDir& dir) {
         // The last line has no line feed: the file was rotated, so it is handed over alone.
         AppendFile(dir.File("auth.log"), "three");
         std::rename(dir.File("auth.log").c_str(), dir.File("auth.log.1").c_str());
         // An older file of the same text is not the one read.
         WriteFile(dir.File("auth.log.2"), "one\ntwo\n");
         return std::nullopt;
       },
       {"auth.log.1: two three"},
       {}},
      {"numbered, renamed twice",
       [](const TempDir& dir) {
         std::rename(dir.File("auth.log").c_str(), dir.File("auth.log.1").c_str());
         WriteFile(dir.File("auth.log"), "b\n");
         std::rename(dir.File("auth.log.1").c_str(), dir.File("auth.log.2").c_str());
         std::rename(dir.File("auth.log").c_str(), dir.File("auth.log.1").c_str());
         WriteFile(dir.File("auth.log.3"), "older\n");
         return std::nullopt;
       },
       {"auth.log.2: two", "auth.log.1: b"},
       {}},
      {"dated",
       [](const TempDir& dir) {
         std::rename(dir.File("auth.log").c_str(), dir.File("auth.log-20240102").c_str());
         WriteFile(dir.File("auth.log-20240103"), "c\n");
         WriteFile(dir.File("auth.log-20240104"), "d\n");
         WriteFile(dir.File("auth.log-20240101"), "older\n");
         return std::nullopt;
       },
       {"auth.log-20240102: two", "auth.log-20240103: c", "auth.log-20240104: d"},
       {}},
      {"the one after it compressed, the next not yet",
       [](const TempDir& dir) {
         std::rename(dir.File("auth.log").c_str(), dir.File("auth.log.3").c_str());
         WriteFile(dir.File("auth.log.2.gz"), "not text");
         WriteFile(dir.File("auth.log.1"), "a\n");
         WriteFile(dir.File("auth.log.1.gz"), "half written");
         return std::nullopt;
       },
       {"auth.log.3: two", "auth.log.1: a"},
       {"auth.log.2.gz (compressed)"}},
      {"a FIFO in the rotation",
       [](const TempDir& dir) {
         std::rename(dir.File("auth.log").c_str(), dir.File("auth.log.2").c_str());
         ::mkfifo(dir.File("auth.log.1").c_str(), 0600);
         return std::nullopt;
       },
       {"auth.log.2: two"},
       {"auth.log.1 (not a regular file)"}},
      {"a symbolic link in the rotation, to a file elsewhere",
       [](const TempDir& dir) {
         std::rename(dir.File("auth.log").c_str(), dir.File("auth.log.2").c_str());
         WriteFile(dir.File("elsewhere"), "secret\n");
         ::symlink(dir.File("elsewhere").c_str(), dir.File("auth.log.1").c_str());
         return std::nullopt;
       },
       {"auth.log.2: two"},
       {"auth.log.1 (a symbolic link, not followed)"}},
      {"the file last read reached only through a symbolic link",
       [](const TempDir& dir) {
         ::mkdir(dir.File("old").c_str(), 0700);
         std::rename(dir.File("auth.log").c_str(), dir.File("old/auth.log").c_str());
         ::symlink(dir.File("old/auth.log").c_str(), dir.File("auth.log.1").c_str());
         return std::nullopt;
       },
       {},
       {}},
      {"the follower's file rotated too",
       [](const TempDir& dir) {
         std::rename(dir.File("auth.log").c_str(), dir.File("auth.log.2").c_str());
         WriteFile(dir.File("auth.log.1"), "b\n");
         return dir.File("auth.log.1");
       },
       {"auth.log.2: two"},
       {}},
      {"rewritten in place",
       [](const TempDir& dir) {
         WriteFile(dir.File("auth.log"), "ONE\ntwo\n");
         std::rename(dir.File("auth.log").c_str(), dir.File("auth.log.1").c_str());
         return std::nullopt;
       },
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("auth.log");
    WriteFile(path, "one\ntwo\n");
    const source::FilePosition saved = After(path, 4);
    const std::optional<std::string> followed = c.rotate(dir);
    WriteFile(path, "new\n");
    const std::optional<source::FilePosition> current = After(followed.value_or(path), 0);
    const Found found = ReadThrough(dir, FindRotatedFiles(path, saved, current));
    EXPECT_EQ(found.read, c.read);
    EXPECT_EQ(found.gaps, c.gaps);
  }
}

}  // namespace
}  // namespace vigilon::source::file
