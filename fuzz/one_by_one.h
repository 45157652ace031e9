// The second matcher of the rule-set fuzz targets: each rule's pattern tried with RE2 at
// the start of the message, one rule after the other, as the rules are meant to read.
// The rule set's own matching (prefixes, fixed texts, hand-made matchers) must agree.
#pragma once

#include <re2/re2.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "classify/rule_set.h"

namespace vigilon::fuzz {

class OneByOne {
 public:
  explicit OneByOne(const classify::RuleSet& set) : set_(set) {
    for (const classify::RuleSet::Rule& rule : set.rules()) {
      patterns_.push_back(std::make_unique<re2::RE2>(rule.pattern, re2::RE2::Latin1));
    }
  }

  // The first rule whose pattern matches at the start of the message, with its values.
  std::optional<std::pair<std::size_t, std::vector<std::string>>> Classify(
      std::string_view message) const {
    for (std::size_t i = 0; i < patterns_.size(); ++i) {
      const re2::RE2& pattern = *patterns_[i];
      const int n = pattern.NumberOfCapturingGroups() + 1;
      std::vector<re2::StringPiece> groups(static_cast<std::size_t>(n));
      if (!pattern.Match(re2::StringPiece(message.data(), message.size()), 0, message.size(),
                         re2::RE2::ANCHOR_START, groups.data(), n)) {
        continue;
      }
      std::vector<std::string> values;
      for (const classify::LabelDefinition& label : set_.rules()[i].labels) {
        if (label.group.empty()) {
          values.push_back(label.value);
          continue;
        }
        const re2::StringPiece& text = groups[pattern.NamedCapturingGroups().at(label.group)];
        values.emplace_back(text.data() == nullptr ? "" : std::string(text.data(), text.size()));
      }
      return std::pair(i, values);
    }
    return std::nullopt;
  }

  // Aborts unless the rule set classifies the message as Classify does.
  void Check(std::string_view message) const {
    const std::optional<classify::RuleMatch> match = set_.ClassifyMessage(message);
    const auto expected = Classify(message);
    if (match.has_value() != expected.has_value()) std::abort();
    if (!match) return;
    if (match->rule != expected->first || match->label_count != expected->second.size()) {
      std::abort();
    }
    for (std::size_t i = 0; i < match->label_count; ++i) {
      if (match->label_values[i] != expected->second[i]) std::abort();
    }
  }

 private:
  const classify::RuleSet& set_;
  std::vector<std::unique_ptr<re2::RE2>> patterns_;
};

}  // namespace vigilon::fuzz
