// The follower's fatal failures end the process with status 1, a notice and a stack dump.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "follow_harness.h"
#include "tail/follower.h"

namespace vigilon::tail::testing {
namespace {

// The child of a death test is forked from the test process, so it sees the same
// temporary directory; no other test leaves a thread running.
class FollowerFatalTest : public ::testing::Test {
 protected:
  TempDir dir_;
  const std::string path_ = dir_.File("auth.log");
};

// A prefixed notice, then the stack dump, which names functions of the follower.
constexpr char kStackDump[] = R"((.|
)*vigilon(.|
)*)";

// Runs the follower with no descriptor left for inotify, as when the per-user limit of
// inotify instances is hit.
void FollowWithNoDescriptorLeft(const std::string& path) {
  ::alarm(kPatience.count());  // a follower that never fails must not hang the test
  auto follower = Follower::Open(path);
  if (!follower) std::_Exit(3);
  rlimit limit{64, 64};
  ::setrlimit(RLIMIT_NOFILE, &limit);
  while (::dup(STDIN_FILENO) >= 0) {
  }
  follower.value()->Run([](std::string_view) {});
  std::_Exit(4);
}

// Runs the follower until the path, once watched, is replaced by a symbolic link to itself,
// which stat cannot follow. The file must end in a line "first" without a line feed.
void FollowUntilPathTurnsIntoLoop(const std::string& path, const std::string& loop) {
  ::alarm(kPatience.count());
  auto follower = Follower::Open(path);
  if (!follower) std::_Exit(3);
  follower.value()->Run([&](std::string_view line) {
    // "first" comes when reading hit the end, before the watch is set; the line appended
    // here is read once the watch is in place.
    if (line == "first") AppendFile(path, "\nwatched\n");
    if (line == "watched") ::rename(loop.c_str(), path.c_str());
  });
  std::_Exit(4);
}

TEST_F(FollowerFatalTest, WatcherThatCannotBeCreatedIsFatalAndNamesTheLimit) {
  WriteFile(path_, "line\n");
  EXPECT_EXIT(FollowWithNoDescriptorLeft(path_), ::testing::ExitedWithCode(1),
              std::string("max_user_instances(.|\n)*"
                          "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                          "FATAL -- failed to create Watcher\n") +
                  kStackDump);
}

TEST_F(FollowerFatalTest, PathThatCannotBeStattedAfterANoticeIsFatal) {
  WriteFile(path_, "first");
  const std::string loop = dir_.File("loop");
  ASSERT_EQ(::symlink(path_.c_str(), loop.c_str()), 0);  // once renamed to path_, points to itself
  EXPECT_EXIT(FollowUntilPathTurnsIntoLoop(path_, loop), ::testing::ExitedWithCode(1),
              "FATAL -- Failed to stat file " + path_ + ": stat " + path_ +
                  ": too many levels of symbolic links\n" + kStackDump);
}

}  // namespace
}  // namespace vigilon::tail::testing
