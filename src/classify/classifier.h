// Classification of authentication-log lines by the ten built-in rules of the event
// table (SSH daemon, sudo, su), each the shared syslog header pattern followed by a rule
// text: a line becomes a rule name, a user name and, for the SSH rules, a client
// address. Rule sets with more rules than these ten classify with rule_set.h.
#pragma once

#include <re2/re2.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "classify/event_table.h"
#include "classify/timestamps.h"

namespace vigilon::classify {

// "authAccepted", "authFailed", ..., "suFail".
std::string_view RuleName(RuleKind kind);

// The rule's compiled full pattern (header pattern, then rule text). It is compiled for
// Latin-1, so that any byte string matches byte by byte; for valid UTF-8 the captured
// texts are the same as in UTF-8 mode, since every group is bounded by ASCII text.
const re2::RE2& RulePattern(RuleKind kind);

// Compiles the ten rules (and the standard rule set of rule_set.h). Idempotent and
// thread-safe; call it once at start-up so that the first classified line does not pay
// for it. The tables are read-only afterwards.
void CompileRules();

// Result of the counter's fast path: views into the classified line.
struct Match {
  RuleKind kind;
  std::string_view user;
  std::string_view ip_address;  // empty for the rules without an address
};

// Classifies one log line (without its line feed) that begins with a traditional
// header. Any bytes are accepted: invalid UTF-8, NUL, a trailing carriage return, lines
// of any length.
std::optional<Match> Classify(std::string_view line);

// The same, for lines whose header begins with one of the time stamps `accepted`. What
// follows the time stamp is matched exactly as after a traditional one.
std::optional<Match> Classify(std::string_view line, Timestamps accepted);

// A classified line that owns its texts.
struct VigilonLine {
  std::string Type;  // the rule name
  std::string Username;
  std::string IPAddress;
};

// The same classification as Classify, returning copies of the texts.
std::optional<VigilonLine> ParseLine(std::string_view line);

// Leftmost match of `pattern` in `line`: each capturing group, numbered from 1, entered
// under its name (unnamed groups under the empty name, a later group overwriting an
// earlier one) with its text, empty when the group took no part. Empty when the pattern
// does not match.
std::map<std::string, std::string> GetMatches(std::string_view line, const re2::RE2& pattern);

}  // namespace vigilon::classify
