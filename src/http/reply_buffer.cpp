#include "http/reply_buffer.h"

#include <mutex>
#include <utility>

namespace vigilon::http {

namespace {

struct Kept {
  std::mutex mu;
  std::string buffer;  // guarded by mu
};

Kept& KeptBuffer() {
  static Kept kept;
  return kept;
}

}  // namespace

std::string TakeReplyBuffer(std::size_t bytes) {
  std::string buffer;
  {
    Kept& kept = KeptBuffer();
    std::lock_guard lock(kept.mu);
    buffer.swap(kept.buffer);
  }
  buffer.clear();
  buffer.reserve(bytes);
  return buffer;
}

void GiveBackReplyBuffer(std::string&& buffer) {
  if (buffer.capacity() < kKeptReplyBufferMinimum) return;
  std::string given = std::move(buffer);
  Kept& kept = KeptBuffer();
  std::lock_guard lock(kept.mu);
  // The smaller of the two is freed once the lock is let go.
  if (given.capacity() > kept.buffer.capacity()) given.swap(kept.buffer);
}

}  // namespace vigilon::http
