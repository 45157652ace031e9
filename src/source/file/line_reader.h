// Reads a file descriptor in large blocks and cuts the text into lines at line feeds.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "source/file/follower.h"

namespace vigilon::source::file {

class LineReader {
 public:
  enum class Outcome { kEndOfFile, kFailed, kStopped };

  // Size of one read; the buffer grows beyond it only to hold a longer line.
  static constexpr size_t kBlockSize = 256 * 1024;
  // Longer lines are skipped, as by every source.
  static constexpr size_t kMaxLineLength = source::kMaxLineLength;
  // How many of the last bytes read are kept to recognise the file later.
  static constexpr size_t kRecentBytes = 64;

  // on_too_long is called once for every line skipped for its length, when the skip starts.
  explicit LineReader(std::function<void()> on_too_long, size_t max_line = kMaxLineLength);

  // Reads fd from its current offset to its end and hands every line to on_line without
  // its line feed (a carriage return before it stays). A last line whose line feed is not
  // written yet is held: a writer may add the rest of it later, and the line is handed
  // over whole once its line feed comes. A line longer than the maximum is skipped up to
  // its line feed, however many reads that takes, so that no more than the maximum is
  // ever held. Checks stop before every read.
  Outcome ReadToEnd(int fd, const LineSink& on_line, const std::atomic<bool>& stop);

  // For a file that grows no more (rotated away, cut shorter or removed): hands over the
  // line held without its line feed, if any, as the file's last line.
  void FinishFile(const LineSink& on_line);

  // Bytes read from the current file so far.
  off_t position() const { return position_; }

  // The offset just past the last line handed over or skipped, before any line held: where
  // reading would start again without repeating or missing a line.
  off_t line_end() const { return line_end_; }

  // The last bytes read (up to kRecentBytes), which end at position().
  std::string_view recent_bytes() const { return {recent_.data(), recent_size_}; }

  // Starts over for a newly opened file.
  void Restart();
  // Starts at offset of a newly opened file, whose descriptor stands there already;
  // recent holds the bytes just before it.
  void StartAt(off_t offset, std::string_view recent);

 private:
  void Grow();
  void RememberRecent(const char* data, size_t size);
  // Hands over one complete line, or skips it when too long.
  void Complete(std::string_view line, const LineSink& on_line);

  size_t max_line_;
  std::function<void()> on_too_long_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t pending_ = 0;     // bytes at the buffer's start that hold the line held
  bool skipping_ = false;  // inside a line too long to hold, until its line feed
  off_t position_ = 0;
  off_t line_end_ = 0;
  std::array<char, kRecentBytes> recent_{};
  size_t recent_size_ = 0;
};

}  // namespace vigilon::source::file
