// The metrics registry that scrapes gather: the collectors registered with it, and the
// gathering of their current values into checked, sorted families. It belongs to the
// metrics library; exporter::Registry (exporter/registry.h) is one collector in it, the
// one through which the exporter's own metric sources arrive.
#pragma once

#include <memory>
#include <shared_mutex>
#include <vector>

#include "common/error.h"
#include "exposition/gather.h"
#include "exposition/model.h"

namespace vigilon::exposition {

class Registry {
 public:
  using GatherResult = exposition::GatherResult;

  // Collectors do not describe their metrics in advance, so nothing can clash at
  // registration: every non-null collector is taken, even one registered twice
  // (whose samples then show up as duplicates at every gathering).
  Status Register(std::shared_ptr<const Collector> collector);

  // Collects every registered collector, in registration order, on the calling
  // thread, and normalizes the result (see Normalize). Safe to call concurrently.
  GatherResult Gather() const;

 private:
  mutable std::shared_mutex mu_;
  std::vector<std::shared_ptr<const Collector>> collectors_;
};

}  // namespace vigilon::exposition
