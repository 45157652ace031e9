// Whether a rule matches the message of a line, and its user and address when it does,
// found by scanning for the rule's fixed texts instead of running a regular expression
// engine: a few hundred nanoseconds less per classified line than RE2's backtracker on
// these patterns.
#pragma once

#include <re2/re2.h>

#include <optional>
#include <string_view>

#include "classify/classifier.h"

namespace vigilon::classify {

// `message`: what follows the header of the line (see syslog_header.h).
// `sudo_tail`: for the three sudo rules, what follows the user group (" : ..." to the
// end of the rule text), compiled without captures; ignored for the other rules.
// Gives the same groups as leftmost-first matching of the full pattern. Returns nothing
// when the line turns out not to match.
std::optional<Match> FindFields(RuleKind kind, std::string_view message, const re2::RE2* sudo_tail);

}  // namespace vigilon::classify
