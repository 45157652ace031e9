/*
 * Counts the lines a follower delivers by wrapping the caller's sink.
 */
#include "source/counted_follower.h"

#include <utility>

namespace vigilon::source {

CountedFollower::CountedFollower(std::unique_ptr<tail::Follower> follower)
    : follower_(std::move(follower)) {}

void CountedFollower::Run(const LineSink& sink) {
  follower_->Run([this, &sink](std::string_view line) {
    // A separate load and store lose no count, since one thread writes; readers may see a slightly
    // older value.
    lines_read_.store(lines_read_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    sink(line);
  });
}

SourceStats CountedFollower::source_stats() const {
  return {.lines_read = lines_read_.load(std::memory_order_relaxed)};
}

}  // namespace vigilon::source
