// The rules a command of vigilon_ruletool works with, loaded as the exporter loads them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "classify/rule_set.h"
#include "common/error.h"

namespace vigilon::ruletool {

struct LoadedRules {
  std::shared_ptr<const classify::RuleSet> rules;
  std::size_t first_file_rule = 0;  // rules before it are the rule set's, the rest the files'
};

// The ten built-in rules, the extended set when asked for, then the rules of the files
// (names, not globs), with the exporter's messages on a problem.
Result<LoadedRules> LoadRulesAndFiles(bool extended, const std::vector<std::string>& files);

}  // namespace vigilon::ruletool
