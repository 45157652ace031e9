// Checks that gathering applies to the metric names, label names and label values of
// collected samples.
#pragma once

#include <string_view>

namespace vigilon::exposition {

// [a-zA-Z_:][a-zA-Z0-9_:]*
bool IsValidMetricName(std::string_view name);

// [a-zA-Z_][a-zA-Z0-9_]* and not starting with "__", which Prometheus reserves.
bool IsValidLabelName(std::string_view name);

// Valid UTF-8.
bool IsValidLabelValue(std::string_view value);

}  // namespace vigilon::exposition
