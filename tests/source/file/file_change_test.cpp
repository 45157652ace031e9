/*
 * Runs JudgeChange over a table that pairs the state of the open file with the state of what the
 * path now names, plus the read position and the size last recorded.
 */
#include "source/file/file_change.h"

#include <gtest/gtest.h>

namespace vigilon::source::file {
namespace {

// A regular file on device 1. The fifth field keeps its default here; the row for a removed file
// sets it to 0.
FileState Regular(ino_t inode, off_t size) { return FileState{1, inode, true, size}; }

// Another file at the path outranks growth: inode 8 with 500 bytes gives kMovedOrDeleted. A
// regular file must also not be shorter than what was read: 60 bytes exceed the recorded 50 but
// fall short of position 100, hence kTruncated.
TEST(JudgeChange, ComparesThePathWithTheOpenFile) {
  const struct {
    const char* what;
    FileState open_file;
    FileState at_path;
    off_t read_position;
    off_t recorded_size;
    FileChange expected;
  } cases[] = {
      {"nothing new", Regular(7, 100), Regular(7, 100), 100, 100, FileChange::kNone},
      {"appended to", Regular(7, 150), Regular(7, 150), 100, 100, FileChange::kGrew},
      {"smaller than at the last notice", Regular(7, 40), Regular(7, 40), 40, 100,
       FileChange::kTruncated},
      {"emptied", Regular(7, 0), Regular(7, 0), 100, 100, FileChange::kTruncated},
      {"shorter than what was read, notices merged or lost", Regular(7, 60), Regular(7, 60), 100,
       50, FileChange::kTruncated},
      {"shorter than what was read, nothing recorded", Regular(7, 10), Regular(7, 10), 100, 0,
       FileChange::kTruncated},
      {"grew from empty", Regular(7, 10), Regular(7, 10), 0, 0, FileChange::kGrew},
      {"another file under the path", Regular(7, 100), Regular(8, 500), 100, 100,
       FileChange::kMovedOrDeleted},
      {"same inode on another device", Regular(7, 100), FileState{2, 7, true, 100}, 100, 100,
       FileChange::kMovedOrDeleted},
      {"removed, its name not let go of yet", FileState{1, 7, true, 100, 0},
       FileState{1, 7, true, 100, 0}, 100, 100, FileChange::kMovedOrDeleted},
      {"a pipe has no size to compare", FileState{1, 7, false, 0}, FileState{1, 7, false, 0}, 100,
       100, FileChange::kGrew},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JudgeChange(c.open_file, c.at_path, c.read_position, c.recorded_size), c.expected)
        << c.what;
  }
}

}  // namespace
}  // namespace vigilon::source::file
