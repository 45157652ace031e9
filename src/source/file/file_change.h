// What happened to a followed file, judged from the file under its path and the file
// held open. Used after every change notice and whenever notices may have been lost.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace vigilon::source::file {

enum class FileChange {
  kNone,            // nothing to read
  kGrew,            // more to read from the open file
  kTruncated,       // the open file was cut shorter: read it again from its first byte
  kMovedOrDeleted,  // the path names another file, or none
};

struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  bool regular = true;
  off_t size = 0;
  nlink_t links = 1;  // names the file has

  static FileState Of(const struct stat& status);
};

// open_file: the file being read; at_path: the file its path names now; read_position:
// bytes read from the open file; recorded_size: the size seen at the previous notice, or
// the read position at the first.
FileChange JudgeChange(const FileState& open_file, const FileState& at_path, off_t read_position,
                       off_t recorded_size);

}  // namespace vigilon::source::file
