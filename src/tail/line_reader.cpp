#include "tail/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace vigilon::tail {

LineReader::LineReader() : buffer_(new char[kBlockSize]), capacity_(kBlockSize) {}

void LineReader::Restart() {
  pending_ = 0;
  position_ = 0;
}

void LineReader::Grow() {
  size_t capacity = capacity_ * 2;
  std::unique_ptr<char[]> buffer(new char[capacity]);
  std::memcpy(buffer.get(), buffer_.get(), pending_);
  buffer_ = std::move(buffer);
  capacity_ = capacity;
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
      if (pending_ > 0) on_line(std::string_view(start, pending_));
      pending_ = 0;
      // Give back what one long line took; the next read needs no more than a block.
      if (capacity_ > kBlockSize) {
        buffer_.reset(new char[kBlockSize]);
        capacity_ = kBlockSize;
      }
      return Outcome::kEndOfFile;
    }
    position_ += count;

    const char* line = start;
    const char* scan = start + pending_;  // the pending bytes were searched already
    const char* const end = scan + count;
    while (const void* found = std::memchr(scan, '\n', static_cast<size_t>(end - scan))) {
      const char* feed = static_cast<const char*>(found);
      on_line(std::string_view(line, static_cast<size_t>(feed - line)));
      line = feed + 1;
      scan = line;
    }
    pending_ = static_cast<size_t>(end - line);
    if (pending_ > 0 && line != start) std::memmove(start, line, pending_);
  }
}

}  // namespace vigilon::tail
