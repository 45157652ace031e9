// A second matcher for rule sets, for differential tests: each rule's full pattern (the
// traditional header pattern, then the rule's pattern) tried on the line in rule order,
// its label values taken from RE2's captures by group name. No prefix, no hand-made
// matching, no header recognised by hand.
#pragma once

#include <re2/re2.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "classify/classifier.h"
#include "classify/rule_set.h"

namespace vigilon::testing {

// What a line counts for: the rule's name (empty: none) and its family's label values.
struct RuleOutcome {
  std::string rule;
  std::vector<std::string> values;
  bool operator==(const RuleOutcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const RuleOutcome& o) {
  os << "{" << (o.rule.empty() ? "none" : o.rule);
  for (const std::string& value : o.values) os << ", " << ::testing::PrintToString(value);
  return os << "}";
}

inline RuleOutcome OutcomeOf(const classify::RuleSet& set,
                             const std::optional<classify::RuleMatch>& match) {
  if (!match) return {};
  RuleOutcome outcome{set.rules()[match->rule].name, {}};
  for (std::string_view value : match->values()) outcome.values.emplace_back(value);
  return outcome;
}

class NaiveRuleMatcher {
 public:
  explicit NaiveRuleMatcher(const classify::RuleSet& set) : set_(set) {
    for (const classify::RuleSet::Rule& rule : set.rules()) {
      patterns_.push_back(std::make_unique<re2::RE2>(
          std::string(classify::kHeaderPattern) + "(?:" + rule.pattern + ")", re2::RE2::Latin1));
    }
  }

  RuleOutcome Classify(std::string_view line) const {
    for (std::size_t i = 0; i < patterns_.size(); ++i) {
      auto groups = classify::GetMatches(line, *patterns_[i]);
      if (groups.empty()) continue;
      RuleOutcome outcome{set_.rules()[i].name, {}};
      for (const classify::LabelDefinition& label : set_.rules()[i].labels) {
        outcome.values.push_back(label.group.empty() ? label.value : groups[label.group]);
      }
      return outcome;
    }
    return {};
  }

 private:
  const classify::RuleSet& set_;
  std::vector<std::unique_ptr<re2::RE2>> patterns_;
};

}  // namespace vigilon::testing
