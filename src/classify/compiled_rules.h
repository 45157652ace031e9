// A compiled rule table: every rule's full pattern, and one RE2::Set over all of them
// that answers in a single pass which rules match a line. Only then are the user and
// address of the first matching rule looked for. There are two tables: one for lines
// that begin with the traditional header, and one for lines that begin at the host
// (what is left of a line once its RFC 3339 time stamp has been recognised).
#pragma once

#include <re2/re2.h>
#include <re2/set.h>

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "classify/classifier.h"
#include "classify/field_finder.h"

namespace vigilon::classify {

class CompiledRules {
 public:
  // The process-wide tables, compiled on first use (thread-safe), read-only afterwards.
  // Lines that begin with the traditional header.
  static const CompiledRules& Instance();
  // Lines that begin at the host: "web1 sshd[812]: Accepted ...".
  static const CompiledRules& FromHost();

  const re2::RE2& pattern(RuleKind kind) const { return *rule(kind).pattern; }

  // The first rule in the order of RuleKind whose full pattern matches the line.
  std::optional<RuleKind> FirstMatchingRule(std::string_view line) const;

  // The user and address groups of the line, when `kind` matches it.
  std::optional<Match> Extract(RuleKind kind, std::string_view line) const;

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
  std::optional<RuleKind> FirstMatchingRuleOneByOne(std::string_view line) const;
  std::optional<Match> ExtractWithPattern(RuleKind kind, std::string_view line) const;

  HeaderStart start_;
  std::array<Rule, kRuleKinds.size()> rules_;
  re2::RE2::Set set_;
};

}  // namespace vigilon::classify
