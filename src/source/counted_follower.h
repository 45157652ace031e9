// The file follower as a line source that reports its counts.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "source/line_source.h"
#include "tail/follower.h"

namespace vigilon::source {

class CountedFollower final : public LineSource {
 public:
  explicit CountedFollower(std::unique_ptr<tail::Follower> follower);

  void Run(const LineSink& sink) override;
  void Stop() override { follower_->Stop(); }
  SourceState state() const override { return follower_->state(); }
  SourceStats source_stats() const override;

 private:
  const std::unique_ptr<tail::Follower> follower_;
  // Written only by the thread in Run, read by any.
  std::atomic<std::uint64_t> lines_read_{0};
};

}  // namespace vigilon::source
