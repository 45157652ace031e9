/*
 * Loads the rules twice, first without the files and then with them, so that the size of the first
 * set is the index where the files' rules begin.
 */
#include "ruletool/loaded_rules.h"

#include "rules/load_rules.h"

namespace vigilon::ruletool {

Result<LoadedRules> LoadRulesAndFiles(bool extended, const std::vector<std::string>& files) {
  Result<std::shared_ptr<const classify::RuleSet>> rule_set = rules::LoadRuleFiles(extended, {});
  if (!rule_set) return rule_set.error();
  Result<std::shared_ptr<const classify::RuleSet>> all = rules::LoadRuleFiles(extended, files);
  if (!all) return all.error();
  return LoadedRules{.rules = std::move(*all), .first_file_rule = (*rule_set)->rules().size()};
}

}  // namespace vigilon::ruletool
