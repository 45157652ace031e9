#include "source/file/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vigilon::source::file {

LineReader::LineReader(std::function<void()> on_too_long, size_t max_line)
    : max_line_(max_line),
      on_too_long_(std::move(on_too_long)),
      buffer_(new char[kBlockSize]),
      capacity_(kBlockSize) {}

void LineReader::Restart() {
  pending_ = 0;
  skipping_ = false;
  position_ = 0;
  line_end_ = 0;
  recent_size_ = 0;
}

void LineReader::StartAt(off_t offset, std::string_view recent) {
  Restart();
  position_ = offset;
  line_end_ = offset;
  RememberRecent(recent.data(), recent.size());
}

void LineReader::Grow() {
  // The pending bytes never exceed the longest line, so this much always leaves a block free.
  size_t capacity = std::min(capacity_ * 2, max_line_ + kBlockSize);
  std::unique_ptr<char[]> buffer(new char[capacity]);
  std::memcpy(buffer.get(), buffer_.get(), pending_);
  buffer_ = std::move(buffer);
  capacity_ = capacity;
}

void LineReader::RememberRecent(const char* data, size_t size) {
  size_t keep = size >= kRecentBytes ? 0 : std::min(recent_size_, kRecentBytes - size);
  size_t take = std::min(size, kRecentBytes);
  std::memmove(recent_.data(), recent_.data() + recent_size_ - keep, keep);
  std::memcpy(recent_.data() + keep, data + size - take, take);
  recent_size_ = keep + take;
}

void LineReader::Complete(std::string_view line, const LineSink& on_line) {
  if (line.size() > max_line_) {
    on_too_long_();
  } else {
    on_line(line);
  }
}

void LineReader::FinishFile(const LineSink& on_line) {
  // A line being skipped was too long to hold: nothing of it is left to hand over.
  const size_t held = skipping_ ? 0 : pending_;
  pending_ = 0;
  skipping_ = false;
  line_end_ = position_;
  if (held > 0) on_line(std::string_view(buffer_.get(), held));
}

LineReader::Outcome LineReader::ReadToEnd(int fd, const LineSink& on_line,
                                          const std::atomic<bool>& stop) {
  for (;;) {
    if (stop.load(std::memory_order_relaxed)) return Outcome::kStopped;
    // The pending bytes hold no line feed, so a full buffer means one line longer than it.
    if (capacity_ - pending_ < kBlockSize / 2) Grow();

    char* const start = buffer_.get();
    ssize_t count = ::read(fd, start + pending_, capacity_ - pending_);
    if (count < 0) {
      if (errno == EINTR) continue;
      pending_ = 0;
      return Outcome::kFailed;
    }
    if (count == 0) {
      // Give back what one long line took, once the line held fits a block again.
      if (capacity_ > kBlockSize && pending_ <= kBlockSize / 2) {
        std::unique_ptr<char[]> buffer(new char[kBlockSize]);
        std::memcpy(buffer.get(), start, pending_);
        buffer_ = std::move(buffer);
        capacity_ = kBlockSize;
      }
      return Outcome::kEndOfFile;
    }
    position_ += count;
    RememberRecent(start + pending_, static_cast<size_t>(count));

    const char* line = start;
    const char* scan = start + pending_;  // the pending bytes were searched already
    const char* const end = scan + count;
    while (const void* found = std::memchr(scan, '\n', static_cast<size_t>(end - scan))) {
      const char* feed = static_cast<const char*>(found);
      line_end_ = position_ - static_cast<off_t>(end - feed - 1);
      if (skipping_) {
        skipping_ = false;  // the end of the line being skipped
      } else {
        Complete(std::string_view(line, static_cast<size_t>(feed - line)), on_line);
      }
      line = feed + 1;
      scan = line;
    }
    pending_ = static_cast<size_t>(end - line);
    if (skipping_) {
      pending_ = 0;
    } else if (pending_ > max_line_) {
      skipping_ = true;
      pending_ = 0;
      on_too_long_();
    } else if (pending_ > 0 && line != start) {
      std::memmove(start, line, pending_);
    }
  }
}

}  // namespace vigilon::source::file
