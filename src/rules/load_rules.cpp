/*
 * Turns the chosen rule sources into one built rule set, or lists what is wrong with a single rule
 * file. Loading expands the file patterns, gathers definitions in order, the extended ones first,
 * and builds once, stopping at the first error. The problem listing instead carries on past bad
 * rules, so one pass reports many.
 */
#include "rules/load_rules.h"

#include <algorithm>
#include <utility>

#include "rules/extended_rules.h"
#include "rules/rule_file.h"
#include "rules/rule_files.h"
#include "yaml/file.h"

namespace vigilon::rules {

namespace {

Status Append(std::vector<classify::RuleDefinition>& all, std::string_view text,
              const std::string& file) {
  Result<std::vector<classify::RuleDefinition>> rules = ParseRuleFile(text, file);
  if (!rules) return rules.error();
  all.insert(all.end(), std::make_move_iterator(rules->begin()),
             std::make_move_iterator(rules->end()));
  return std::nullopt;
}

}  // namespace

Result<std::shared_ptr<const classify::RuleSet>> LoadRules(const RuleSources& sources) {
  // With no source chosen the standard set is used; extended rules or files replace it rather than
  // add to it.
  if (!sources.extended && sources.files.empty()) return classify::RuleSet::Standard();
  Result<std::vector<std::string>> files = ExpandRuleFiles(sources.files);
  if (!files) return files.error();
  return LoadRuleFiles(sources.extended, *files);
}

Result<std::shared_ptr<const classify::RuleSet>> LoadRuleFiles(
    bool extended, const std::vector<std::string>& files) {
  std::vector<classify::RuleDefinition> rules;
  if (extended) {
    if (Status error = Append(rules, ExtendedRulesText(), kExtendedFileName)) return *error;
  }
  for (const std::string& file : files) {
    Result<std::string> text = yaml::ReadFile(file);
    if (!text) return text.error();
    if (Status error = Append(rules, *text, file)) return *error;
  }
  return classify::RuleSet::Build(std::move(rules));
}

std::vector<Error> RuleFileProblems(bool extended, const std::string& file) {
  Result<std::string> text = yaml::ReadFile(file);
  if (!text) return {text.error()};
  ParsedRuleFile parsed = ParseRuleFileProblems(*text, file);
  std::vector<classify::RuleDefinition> built;
  if (extended) {
    if (Status error = Append(built, ExtendedRulesText(), kExtendedFileName)) return {*error};
  }
  for (classify::RuleDefinition& rule : parsed.rules) {
    // Read before the move below, which gives the rule away.
    const int line = rule.origin.line;
    built.push_back(std::move(rule));
    if (Result<std::shared_ptr<const classify::RuleSet>> tried = classify::RuleSet::Build(built);
        !tried) {
      parsed.problems.push_back({.line = line, .error = tried.error()});
      // A rejected rule must leave, or every later build would fail on it too: if the second of
      // three fails, the third is tried with the first only.
      built.pop_back();
    }
  }
  std::stable_sort(parsed.problems.begin(), parsed.problems.end(),
                   [](const RuleProblem& a, const RuleProblem& b) { return a.line < b.line; });
  std::vector<Error> problems;
  for (RuleProblem& problem : parsed.problems) problems.push_back(std::move(problem.error));
  return problems;
}

}  // namespace vigilon::rules
