// Where the follower stands between lines, starting where an earlier run stopped, and
// finding the rest of a file rotated away meanwhile.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "source/file/file_remainder.h"
#include "source/file/follow_harness.h"
#include "source/file/follower.h"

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

TEST(FileRemainder, FindsTheRotatedFileByItsIdentityAndReadsItsRest) {
  TempDir dir;
  const std::string path = dir.File("auth.log");
  WriteFile(path, "one\ntwo\n");
  const source::FilePosition saved = After(path, 4);
  // The last line has no line feed: the file was rotated, so it is handed over alone.
  AppendFile(path, "three");
  std::rename(path.c_str(), dir.File("auth.log.1").c_str());
  WriteFile(path, "new\n");
  WriteFile(dir.File("auth.log.2"), "one\ntwo\n");

  auto rest = FileRemainder::Find(path, saved);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->path(), dir.File("auth.log.1"));
  std::vector<std::string> lines;
  rest->Run([&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_THAT(lines, ElementsAre("two", "three"));
  EXPECT_EQ(rest->file_position()->offset, 13u);

  // Rewritten in place since: not the text that was read.
  WriteFile(dir.File("auth.log.1"), "ONE\ntwo\n");
  EXPECT_FALSE(FileRemainder::Find(path, saved));
}

}  // namespace
}  // namespace vigilon::source::file
