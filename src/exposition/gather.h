// Turns what collectors handed over into the families a scrape exposes: merged by name,
// checked sample by sample, sorted.
#pragma once

#include <string>
#include <vector>

#include "exposition/model.h"

namespace vigilon::exposition {

struct GatherResult {
  // Sorted by name; within a family, samples (or ordered series) sorted by label
  // values and the labels of each sample sorted by name. No family is empty.
  std::vector<MetricFamily> families;
  // One message per sample that was left out, in collection order.
  std::vector<std::string> errors;
};

// Merges the families of one name (the first that has samples sets help and type) and
// leaves out, with an error, every sample that has an invalid metric name, another
// help text or type than its name's first, an invalid or repeated label name, a label
// value that is not UTF-8, or the same name and labels as a sample kept before it.
// A family of ordered series that is alone under its name and whose name and label
// names pass is kept as it is; any other becomes samples first.
GatherResult Normalize(std::vector<MetricFamily> collected);

// "N error(s) occurred:" followed by "\n* message" per error.
std::string JoinErrors(const std::vector<std::string>& errors);

}  // namespace vigilon::exposition
