// The user and address of a line that a rule is already known to match, found by
// scanning for the rule's fixed texts instead of running a submatch engine: a few
// hundred nanoseconds less per classified line than RE2's backtracker on these patterns.
#pragma once

#include <re2/re2.h>

#include <optional>
#include <string_view>

#include "classify/classifier.h"

namespace vigilon::classify {

// Where a line handed to FindFields begins.
enum class HeaderStart {
  kTimestamp,  // the traditional header: month, day, time, host, program
  kHost,       // the time stamp has been taken off already: host, program
};

// `sudo_tail`: for the three sudo rules, what follows the user group (" : ..." to the
// end of the rule text), compiled without captures; ignored for the other rules.
// Gives the same groups as leftmost-first matching of the full pattern. Returns nothing
// when the line turns out not to match, or when a sudo line holds so many " : " that
// the caller's regular expression is the cheaper way to find the user.
std::optional<Match> FindFields(RuleKind kind, std::string_view line, HeaderStart start,
                                const re2::RE2* sudo_tail);

}  // namespace vigilon::classify
