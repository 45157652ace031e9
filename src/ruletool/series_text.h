// A rule match written as the series it counts in, as the exporter's /metrics shows it.
#pragma once

#include <string>

#include "classify/rule_set.h"

namespace vigilon::ruletool {

// `family{label="value",...}`: the labels in the order of their names, each value with
// its bytes that are not UTF-8 replaced by U+FFFD, quoted and escaped by the text format.
std::string SeriesText(const classify::RuleSet& rules, const classify::RuleMatch& match);

}  // namespace vigilon::ruletool
