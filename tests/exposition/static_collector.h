// A collector that hands over the same families at every gathering, for tests.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "exposition/model.h"

namespace vigilon::exposition::testing {

class StaticCollector : public Collector {
 public:
  explicit StaticCollector(std::vector<MetricFamily> families) : families_(std::move(families)) {}
  void Collect(std::vector<MetricFamily>& out) const override {
    out.insert(out.end(), families_.begin(), families_.end());
  }

 private:
  std::vector<MetricFamily> families_;
};

inline std::shared_ptr<const Collector> Families(std::vector<MetricFamily> families) {
  return std::make_shared<StaticCollector>(std::move(families));
}

}  // namespace vigilon::exposition::testing
