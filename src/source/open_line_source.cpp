#include "source/open_line_source.h"

#include "tail/follower.h"

namespace vigilon::source {

Result<std::unique_ptr<LineSource>> OpenLineSource(const config::collector::Config& config,
                                                   std::optional<FilePosition> start_at) {
  // Each kind of source is one branch here, chosen by a key of the collector's record.
  tail::FollowerOptions options;
  options.start_at = std::move(start_at);
  auto follower = tail::Follower::Open(config.VigilonPath, std::move(options));
  if (!follower) return follower.error();
  return std::unique_ptr<LineSource>(std::move(follower.value()));
}

}  // namespace vigilon::source
