// The hand-made matching of the ten built-in rules, which decides their rows of a rule
// set. Most messages never reach a regular expression: a message without the fixed text
// of the sudo rules can only match the one SSH or su rule that its first bytes name,
// which the field finder then decides. The other messages go through one RE2::Set over
// the ten patterns, which answers in a single pass which rules match; only then are the
// user and address of the first matching rule looked for, by the field finder, else by
// the rule's pattern (the backtracking matcher, else RE2).
#pragma once

#include <re2/re2.h>
#include <re2/set.h>

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "classify/backtracking_matcher.h"
#include "classify/classifier.h"

namespace vigilon::classify {

class BuiltinMatcher {
 public:
  // The process-wide matcher, compiled on first use (thread-safe), read-only afterwards.
  static const BuiltinMatcher& Instance();

  // The first of the ten rules, in the order of RuleKind, whose pattern matches the
  // start of the message (what follows a line's header), with its user and address.
  std::optional<Match> Classify(std::string_view message) const;

 private:
  // Enough for the groups up to `user` and `ipAddress` in every rule.
  static constexpr int kMaxGroups = 16;

  struct Rule {
    std::unique_ptr<re2::RE2> pattern;  // the rule text, matched at the start of a message
    int user_group = 0;
    int address_group = 0;                       // 0: the rule has no address
    std::unique_ptr<re2::RE2> sudo_tail;         // see FindFields
    std::unique_ptr<BacktrackingMatcher> quick;  // the pattern, where the matcher takes it
  };

  BuiltinMatcher();
  const Rule& rule(RuleKind kind) const { return rules_[static_cast<std::size_t>(kind)]; }
  // Classify for a message that may match a sudo rule: with the patterns.
  std::optional<Match> ClassifyWithPatterns(std::string_view message) const;
  std::optional<RuleKind> FirstMatchingRule(std::string_view message) const;
  std::optional<Match> ExtractWithPattern(RuleKind kind, std::string_view message) const;

  std::array<Rule, kRuleKinds.size()> rules_;
  re2::RE2::Set set_;
};

}  // namespace vigilon::classify
