// A set of rules and the counter families they count in, checked and compiled once, and
// classification with it: which rule a line counts for, in which family, under which
// label values.
//
// Rule order, in which the first rule that matches wins: the ten built-in rules in the
// order of RuleKind, then the rules given to Build in their order (the extended set's in
// its file order, then the operators' files in the order given, each in file order).
// The ten are decided by their hand-made matching (builtin_matcher.h), the others by
// their patterns (pattern_matcher.h); a line is counted for one rule at most.
//
// A rule set is read-only once built, and any number of threads may classify with it.
#pragma once

#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "classify/event_table.h"
#include "classify/rule.h"
#include "classify/syslog_header.h"
#include "classify/timestamps.h"
#include "common/error.h"

namespace vigilon::classify {

class BuiltinMatcher;
class PatternMatcher;

// The most labels a family may have.
inline constexpr std::size_t kMaxLabels = 8;

// The rule a line counts for, and the values of its family's labels, in the family's
// label order: views into the line, or the rule's fixed values (owned by the rule set).
struct RuleMatch {
  std::uint32_t rule = 0;    // index into RuleSet::rules()
  std::uint32_t family = 0;  // index into RuleSet::families()
  std::uint32_t label_count = 0;
  // How many events the line stands for: more than 1 for a message that the syslog
  // daemon folded with its repeats (repeated_message.h).
  std::uint32_t repeats = 1;
  std::array<std::string_view, kMaxLabels> label_values{};
  // Where the line's message begins (MessageOffset), set by the classification of a
  // line whether a rule matches or not: kNoHeader when it has no header.
  std::size_t message_offset = kNoHeader;
  std::span<const std::string_view> values() const { return {label_values.data(), label_count}; }
};

class RuleSet {
 public:
  struct Rule {
    std::string name;
    std::string pattern;
    std::uint32_t family;
    std::vector<LabelDefinition> labels;  // in the family's label order
    Origin origin;
  };

  // The ten built-in rules followed by `more`. Checks every rule and fails with the first
  // problem as "<file>:<line>: rule <name>: <problem>": a name that is not lower camel
  // case or is taken, a pattern RE2 refuses, a family or label name that is not valid, a
  // label from a group the pattern lacks, a label given twice, too many labels, rules
  // of one family that differ in their label names or help, a family no rule gives a
  // help text.
  static Result<std::shared_ptr<const RuleSet>> Build(std::vector<RuleDefinition> more);
  // The ten built-in rules alone, built once.
  static const std::shared_ptr<const RuleSet>& Standard();

  RuleSet(const RuleSet&) = delete;
  RuleSet& operator=(const RuleSet&) = delete;
  ~RuleSet();

  // In rule order; the first ten are the built-in rules, rules()[i] for RuleKind i.
  const std::vector<Rule>& rules() const { return rules_; }
  // The families of the ten built-in rules in their listing order (kListingOrder), then
  // the others in the order in which a rule first counts in them.
  const std::vector<FamilyDefinition>& families() const { return families_; }

  // Classifies one log line (without its line feed) whose header begins with one of the
  // time stamps `accepted`. Any bytes are accepted.
  std::optional<RuleMatch> Classify(std::string_view line, Timestamps accepted) const;
  // The same for what follows a line's header (a journal entry's MESSAGE, say). With
  // rules beyond the ten, a message folded with its repeats is classified as the message
  // it folds.
  std::optional<RuleMatch> ClassifyMessage(std::string_view message) const;
  // The same into `match`, for callers that classify line after line into one match:
  // whether a rule matches; `match` holds it when one does, and but for its
  // message_offset is not to be read when none does.
  bool Classify(std::string_view line, Timestamps accepted, RuleMatch& match) const;
  bool ClassifyMessage(std::string_view message, RuleMatch& match) const;

 private:
  // Where a label takes its value from: the text of a group, or a fixed value.
  struct LabelValue {
    int group;  // the group's number; 0 for the fixed value
    std::string fixed;
  };
  // For the rules after the ten.
  struct Compiled {
    std::unique_ptr<re2::RE2> pattern;
    std::vector<LabelValue> labels;  // in the family's label order
  };

  RuleSet();
  void Matched(std::uint32_t rule, const re2::StringPiece* groups, RuleMatch& match) const;

  std::vector<Rule> rules_;
  std::vector<FamilyDefinition> families_;
  std::vector<Compiled> compiled_;  // by rule; empty for the ten
  // The family and label count of each of the ten, side by side for the hot path.
  struct Builtin {
    std::uint32_t family = 0;
    std::uint32_t label_count = 0;
  };
  std::array<Builtin, kRuleKinds.size()> builtin_{};
  const BuiltinMatcher& builtin_matcher_;  // the ten's matching
  int max_groups_ = 0;                     // the most groups any rule after the ten captures
  std::unique_ptr<PatternMatcher> more_;   // the rules after the ten; null if none
};

}  // namespace vigilon::classify
