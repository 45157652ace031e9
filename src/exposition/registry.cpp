/*
 * Keeps the collectors in a list behind a lock; each gathering runs them from a copy of that list.
 */
#include "exposition/registry.h"

#include <mutex>
#include <utility>

namespace vigilon::exposition {

Status Registry::Register(std::shared_ptr<const Collector> collector) {
  if (!collector) return Error("cannot register a null collector");
  std::unique_lock lock(mu_);
  collectors_.push_back(std::move(collector));
  return std::nullopt;
}

GatherResult Registry::Gather() const {
  std::vector<std::shared_ptr<const Collector>> collectors;
  {
    // The copied pointers keep collectors alive after the lock is released, so a slow collector
    // does not hold up Register.
    std::shared_lock lock(mu_);
    collectors = collectors_;
  }
  std::vector<MetricFamily> collected;
  for (const auto& collector : collectors) collector->Collect(collected);
  return Normalize(std::move(collected));
}

}  // namespace vigilon::exposition
