// A compiled rule table, and classification with it. Most lines never reach a regular
// expression: the header is recognised by hand, and a message without the fixed text
// of the sudo rules can only match the one SSH or su rule that its first bytes name,
// which the field finder then decides. The other lines go through one RE2::Set over
// every rule's full pattern, which answers in a single pass which rules match; only
// then are the user and address of the first matching rule looked for. There are two
// tables: one for lines that begin with the traditional header, and one for lines that
// begin at the host (what is left of a line once its RFC 3339 time stamp has been
// recognised).
#pragma once

#include <re2/re2.h>
#include <re2/set.h>

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "classify/classifier.h"
#include "classify/field_finder.h"
#include "classify/syslog_header.h"

namespace vigilon::classify {

class CompiledRules {
 public:
  // The process-wide tables, compiled on first use (thread-safe), read-only afterwards.
  // Lines that begin with the traditional header.
  static const CompiledRules& Instance();
  // Lines that begin at the host: "web1 sshd[812]: Accepted ...".
  static const CompiledRules& FromHost();

  const re2::RE2& pattern(RuleKind kind) const { return *rule(kind).pattern; }

  // The first rule in the order of RuleKind whose full pattern matches the line, with
  // its user and address.
  std::optional<Match> Classify(std::string_view line) const;

 private:
  // Enough for the groups up to `user` and `ipAddress` in every rule.
  static constexpr int kMaxGroups = 16;

  struct Rule {
    std::unique_ptr<re2::RE2> pattern;
    int user_group = 0;
    int address_group = 0;                // 0: the rule has no address
    std::unique_ptr<re2::RE2> sudo_tail;  // see FindFields
  };

  explicit CompiledRules(HeaderStart start);
  const Rule& rule(RuleKind kind) const { return rules_[static_cast<std::size_t>(kind)]; }
  // Classify for a line whose message may match a sudo rule: with the patterns.
  std::optional<Match> ClassifyWithPatterns(std::string_view line, std::string_view message) const;
  std::optional<RuleKind> FirstMatchingRule(std::string_view line) const;
  std::optional<RuleKind> FirstMatchingRuleOneByOne(std::string_view line) const;
  std::optional<Match> ExtractWithPattern(RuleKind kind, std::string_view line) const;

  HeaderStart start_;
  std::array<Rule, kRuleKinds.size()> rules_;
  re2::RE2::Set set_;
};

}  // namespace vigilon::classify
