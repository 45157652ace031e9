// Failures of the follower that show in the process as a whole: the fatal ones end it with
// status 1, a notice and a stack dump; a kernel limit is named on standard error.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "follow_harness.h"
#include "source/file/follower.h"
#include "source/run_or_exit.h"

namespace vigilon::source::file::testing {
namespace {

// The child of a death test is forked from the test process, so it sees the same
// temporary directory; no other test leaves a thread running.
class FollowerProcessTest : public ::testing::Test {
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
// which stat cannot follow.
void FollowUntilPathTurnsIntoLoop(const std::string& path, const std::string& loop) {
  ::alarm(kPatience.count());
  auto follower = Follower::Open(path);
  if (!follower) std::_Exit(3);
  // Reading first reaches the end before the watch is set; the line appended then is read
  // once the watch is in place.
  bool appended = false;
  follower.value()->SetCaughtUp([&] {
    if (!appended) AppendFile(path, "watched\n");
    appended = true;
  });
  follower.value()->Run([&](std::string_view line) {
    if (line == "watched") ::rename(loop.c_str(), path.c_str());
  });
  std::_Exit(4);
}

bool WriteProcFile(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// Moves the calling process, which must have one thread, into a user namespace of its own
// whose limit of inotify watches is 0. False when the kernel does not allow it.
bool AllowNoInotifyWatches() {
  const std::string uid_map = "0 " + std::to_string(::getuid()) + " 1\n";
  const std::string gid_map = "0 " + std::to_string(::getgid()) + " 1\n";
  return ::unshare(CLONE_NEWUSER) == 0 && WriteProcFile("/proc/self/setgroups", "deny") &&
         WriteProcFile("/proc/self/uid_map", uid_map) &&
         WriteProcFile("/proc/self/gid_map", gid_map) &&
         WriteProcFile("/proc/sys/user/max_inotify_watches", "0");
}

bool CanAllowNoInotifyWatches() {
  pid_t child = ::fork();
  if (child == 0) std::_Exit(AllowNoInotifyWatches() ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

void FollowWithNoWatchAllowed(const std::string& path) {
  ::alarm(kPatience.count());
  if (!AllowNoInotifyWatches()) std::_Exit(3);
  auto follower = Follower::Open(path);
  if (!follower) std::_Exit(3);
  follower.value()->Run([](std::string_view) {});
  std::_Exit(0);  // following ended, as it must
}

TEST_F(FollowerProcessTest, WatcherThatCannotBeCreatedIsFatalAndNamesTheLimit) {
  WriteFile(path_, "line\n");
  EXPECT_EXIT(FollowWithNoDescriptorLeft(path_), ::testing::ExitedWithCode(1),
              std::string("max_user_instances(.|\n)*"
                          "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                          "FATAL -- failed to create Watcher\n") +
                  kStackDump);
}

TEST_F(FollowerProcessTest, PathThatCannotBeStattedAfterANoticeIsFatal) {
  WriteFile(path_, "first\n");
  const std::string loop = dir_.File("loop");
  ASSERT_EQ(::symlink(path_.c_str(), loop.c_str()), 0);  // once renamed to path_, points to itself
  EXPECT_EXIT(FollowUntilPathTurnsIntoLoop(path_, loop), ::testing::ExitedWithCode(1),
              "FATAL -- Failed to stat file " + path_ + ": stat " + path_ +
                  ": too many levels of symbolic links\n" + kStackDump);
}

TEST_F(FollowerProcessTest, WatchLimitEndsFollowingWithANoticeNamingTheLimit) {
  if (!CanAllowNoInotifyWatches()) GTEST_SKIP() << "no user namespace to lower the limit in";
  WriteFile(path_, "line\n");
  EXPECT_EXIT(FollowWithNoWatchAllowed(path_), ::testing::ExitedWithCode(0),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} inotify_add_watch " + path_ +
                  ": no space left on device \\(the per-user limit of inotify watches, "
                  "fs.inotify.max_user_watches[^)]*, was reached\\)\n$");
}

// Runs a follower whose sink throws, behind RunOrExit, as the thread that counts does.
template <class Throw>
void RunUntilTheSinkThrows(const std::string& path, Throw throw_it) {
  ::alarm(kPatience.count());
  auto follower = Follower::Open(path);
  if (!follower) std::_Exit(3);
  RunOrExit(*follower.value(), [&](std::string_view) { throw_it(); });
  std::_Exit(4);
}

TEST_F(FollowerProcessTest, ExceptionOnTheFollowingThreadEndsTheProcessWithAMessage) {
  WriteFile(path_, "line\n");
  const std::string prefix = "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
  EXPECT_EXIT(RunUntilTheSinkThrows(path_, [] { throw std::runtime_error("no rule table"); }),
              ::testing::ExitedWithCode(1), prefix + "Following the log failed: no rule table\n$");
  EXPECT_EXIT(RunUntilTheSinkThrows(path_, [] { throw std::bad_alloc(); }),
              ::testing::ExitedWithCode(1), prefix + "Following the log failed: std::bad_alloc\n$");
  EXPECT_EXIT(RunUntilTheSinkThrows(path_, [] { throw 42; }), ::testing::ExitedWithCode(1),
              prefix + "Following the log failed: unknown exception\n$");
}

// Runs a follower that stops at its first line, behind RunOrExit, with what comes after
// Run throwing: the last save on stop counts lines still waiting, which may fail.
void RunUntilAfterRunThrows(const std::string& path) {
  ::alarm(kPatience.count());
  auto follower = Follower::Open(path);
  if (!follower) std::_Exit(3);
  Follower& running = *follower.value();
  RunOrExit(
      running, [&](std::string_view) { running.Stop(); },
      [] { throw std::runtime_error("no memory for the last batch"); });
  std::_Exit(4);
}

TEST_F(FollowerProcessTest, ExceptionAfterFollowingEndsTheProcessWithAMessage) {
  WriteFile(path_, "line\n");
  EXPECT_EXIT(RunUntilAfterRunThrows(path_), ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Following the log failed: "
              "no memory for the last batch\n$");
}

}  // namespace
}  // namespace vigilon::source::file::testing
