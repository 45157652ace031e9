// The first of a list of rules whose pattern matches the start of a message, for rules
// known only by their patterns (those after the ten built-in ones). Each rule is tried
// only where it can match: a rule whose every match begins with a fixed text only for
// messages that begin with it, one whose every match holds a fixed text only for
// messages that hold it (see required_text.h), and either only when the message also
// holds the longest other text its matches hold. The rules with neither go through one
// RE2::Set, which tells in a single pass which of them match. Whatever is tried, the
// first rule in the list that matches wins, and only its groups are captured. A rule is
// tried by the backtracking matcher where its pattern allows, else (or when that gives
// up) by RE2.
#pragma once

#include <re2/re2.h>
#include <re2/set.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "classify/backtracking_matcher.h"

namespace vigilon::classify {

class PatternMatcher {
 public:
  struct Rule {
    const re2::RE2* pattern;  // compiled for Latin-1; outlives the matcher
    int groups;               // how many groups (from the whole match on) to capture
  };
  explicit PatternMatcher(std::vector<Rule> rules);

  // The index of the first rule whose pattern matches at the start of `message`, with
  // its first `groups` groups in groups[0 ..) (empty for a group that took no part); the
  // caller gives room for the most groups of any rule.
  std::optional<std::size_t> FirstMatch(std::string_view message, re2::StringPiece* groups) const;

 private:
  // A fixed text to look for in a message.
  struct Text {
    std::string text;        // empty: none
    std::size_t rarest = 0;  // the position of its least common character, searched for first
    static Text Of(std::string text);
    bool HeldBy(std::string_view message) const;
  };
  // Rules that need a fixed text somewhere in a message; for each text, the rules.
  struct InnerText {
    Text text;
    std::vector<std::uint32_t> rules;
  };

  // The most rules tried for one message by their fixed texts; past it, all are tried.
  static constexpr std::size_t kMaxCandidates = 64;

  // Whether `rule` matches, its groups in `groups`. Once a backtracking search has given
  // up on the message (`quick_gave_up`), RE2 alone is asked.
  bool Captures(std::uint32_t rule, std::string_view message, re2::StringPiece* groups,
                bool& quick_gave_up) const;
  std::optional<std::size_t> FirstOfAll(std::string_view message, re2::StringPiece* groups) const;
  // The first of the rules without a fixed text that matches, or none.
  std::optional<std::uint32_t> FirstWithoutText(std::string_view message) const;

  std::vector<Rule> rules_;
  std::vector<std::unique_ptr<BacktrackingMatcher>> quick_;    // by rule; may be null
  std::vector<std::string> prefixes_;                          // by rule; may be empty
  std::vector<Text> checks_;                                   // by rule
  std::array<std::vector<std::uint32_t>, 256> by_first_byte_;  // rules with a prefix
  std::vector<InnerText> inner_texts_;
  std::vector<std::uint32_t> without_text_;  // in the order of the set's patterns
  std::unique_ptr<re2::RE2::Set> set_;       // of the rules without_text_; null if none
};

}  // namespace vigilon::classify
