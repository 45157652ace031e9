// Reads a file descriptor in large blocks and cuts the text into lines at line feeds.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>

#include "tail/follower.h"

namespace vigilon::tail {

class LineReader {
 public:
  enum class Outcome { kEndOfFile, kFailed, kStopped };

  // Size of one read; the buffer grows beyond it only to hold a longer line.
  static constexpr size_t kBlockSize = 256 * 1024;

  LineReader();

  // Reads fd from its current offset to its end and hands every line to on_line without
  // its line feed (a carriage return before it stays). A last line without a line feed is
  // handed over at the end as a line of its own; what is appended later starts a new line.
  // Checks stop before every read.
  Outcome ReadToEnd(int fd, const LineSink& on_line, const std::atomic<bool>& stop);

  // Bytes read from the current file so far.
  off_t position() const { return position_; }

  // Starts over for a newly opened file.
  void Restart();

 private:
  void Grow();

  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t pending_ = 0;  // bytes at the buffer's start that hold an unfinished line
  off_t position_ = 0;
};

}  // namespace vigilon::tail
