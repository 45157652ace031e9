#include "http/reply_buffer.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

namespace vigilon::http {

namespace {

struct Kept {
  std::mutex mu;
  std::string buffer;  // guarded by mu
  std::atomic<std::chrono::steady_clock::rep> next_trim{0};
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
  {
    std::lock_guard lock(kept.mu);
    if (given.capacity() > kept.buffer.capacity()) given.swap(kept.buffer);
  }
  if (given.capacity() < kKeptReplyBufferMinimum) return;
  // A large reply beside the kept one (concurrent scrapes, clients that do not read)
  // goes back to the kernel: left in the heap, many such blocks freed among the rest
  // are seldom reused whole, and resident memory would grow far past what replies ever
  // held at once. At most once a second, for the trim walks the whole heap.
  std::string().swap(given);
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  auto next = kept.next_trim.load(std::memory_order_relaxed);
  if (now >= next &&
      kept.next_trim.compare_exchange_strong(
          next, now + std::chrono::steady_clock::duration(std::chrono::seconds(1)).count(),
          std::memory_order_relaxed)) {
    malloc_trim(0);
  }
}

}  // namespace vigilon::http
