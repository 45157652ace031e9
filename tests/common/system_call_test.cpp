/*
 * Tests the error texts, WriteAll and the ownership rules of UniqueFd on real descriptors.
 */
#include "common/system_call.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

#include "common/unique_fd.h"

namespace vigilon {
namespace {

TEST(SystemCallTest, PathErrorTextLowersTheFirstLetterOfTheSystemText) {
  EXPECT_EQ(PathErrorText("open", "/var/log/auth.log", ENOENT),
            "open /var/log/auth.log: no such file or directory");
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
}

TEST(SystemCallTest, WriteAllWritesEverythingOrReportsTheError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  // Nobody reads while WriteAll runs, so the text must fit into the pipe's buffer (64 KiB by
  // default on Linux) or the test would hang.
  const std::string text(10000, 'x');
  const WriteAllOutcome written = WriteAll(write_end.get(), text);
  EXPECT_EQ(written.written, text.size());
  EXPECT_EQ(written.errnum, 0);

  const UniqueFd read_only(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(read_only.valid());
  const WriteAllOutcome failed = WriteAll(read_only.get(), text);
  EXPECT_EQ(failed.written, 0u);
  EXPECT_EQ(failed.errnum, EBADF);
}

TEST(UniqueFdTest, ClosesOnceAndHandsOverOnMove) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd keep(fds[1]);
  {
    UniqueFd first(fds[0]);
    UniqueFd second(std::move(first));
    // A moved-from object must give up its number, or both destructors would close it.
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), fds[0]);
  }
  // This holds only while nothing opens a descriptor in between, since the system hands out the
  // lowest free number again.
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);  // closed when `second` went away
  EXPECT_EQ(errno, EBADF);
  const int released = keep.Release();
  EXPECT_FALSE(keep.valid());
  EXPECT_EQ(::fcntl(released, F_GETFD), 0);  // still open: Release does not close
  ::close(released);
}

}  // namespace
}  // namespace vigilon
