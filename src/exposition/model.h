// The Prometheus data model as gathered for one scrape: families of samples with
// labels, and the interface through which sources hand their current values over.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exposition/series.h"

namespace vigilon::exposition {

enum class MetricType { Counter, Gauge, Untyped };

// "counter", "gauge" or "untyped", as the text format names the type.
inline std::string_view TypeName(MetricType type) {
  switch (type) {
    case MetricType::Counter:
      return "counter";
    case MetricType::Gauge:
      return "gauge";
    case MetricType::Untyped:
      return "untyped";
  }
  return "untyped";
}

struct LabelPair {
  std::string name;
  std::string value;
};

struct Sample {
  std::vector<LabelPair> labels;  // in the family's label order
  double value = 0;
};

struct MetricFamily {
  std::string name;
  std::string help;
  MetricType type = MetricType::Counter;
  std::vector<Sample> samples{};
  // Set instead of samples by a source that keeps its series ready for writing.
  std::shared_ptr<const OrderedSeries> series{};

  std::size_t size() const { return series ? series->size() : samples.size(); }
};

// A source of metrics, asked for its current values at every gathering. Collect
// appends one family per metric name it has samples for; it may run on several
// threads at once.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual void Collect(std::vector<MetricFamily>& out) const = 0;
};

}  // namespace vigilon::exposition
