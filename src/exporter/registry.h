// The exporter registry: the one place through which the exporter's own metric sources
// reach the metrics registry that scrapes gather (exposition::Registry, of which this
// registry is a single collector).
#pragma once

#include <memory>
#include <shared_mutex>
#include <vector>

#include "exposition/model.h"

namespace vigilon::exporter {

// A member of the registry: hands its current metrics over on every gathering.
class Metric {
 public:
  virtual ~Metric() = default;
  virtual void Collect(std::vector<exposition::MetricFamily>& sink) const = 0;
};

// Members are collected in registration order and never removed. The registry
// describes nothing in advance, so the metrics registry does not check it at
// registration; its families exist only as they are collected.
class Registry : public exposition::Collector {
 public:
  void Register(std::shared_ptr<const Metric> member);
  // The member list as it stands now.
  std::vector<std::shared_ptr<const Metric>> GetMetrics() const;
  // Calls every member's Collect in order, holding no lock while they run.
  void Collect(std::vector<exposition::MetricFamily>& sink) const override;

 private:
  mutable std::shared_mutex mu_;
  std::vector<std::shared_ptr<const Metric>> metrics_;
};

std::shared_ptr<Registry> NewRegistry();

}  // namespace vigilon::exporter
