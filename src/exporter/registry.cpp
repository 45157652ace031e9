/*
 * Keeps a lock-guarded list of metric sources and collects from a copy of it, so a source may
 * register another during a gathering; the newcomer joins the next one.
 */
#include "exporter/registry.h"

#include <mutex>

namespace vigilon::exporter {

void Registry::Register(std::shared_ptr<const Metric> member) {
  std::unique_lock lock(mu_);
  metrics_.push_back(std::move(member));
}

std::vector<std::shared_ptr<const Metric>> Registry::GetMetrics() const {
  std::shared_lock lock(mu_);
  return metrics_;
}

void Registry::Collect(std::vector<exposition::MetricFamily>& sink) const {
  for (const auto& member : GetMetrics()) member->Collect(sink);
}

std::shared_ptr<Registry> NewRegistry() { return std::make_shared<Registry>(); }

}  // namespace vigilon::exporter
