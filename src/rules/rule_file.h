// The format of a rule file, in which operators write rules (and the extended set is
// written): a YAML mapping with the one key `rules`, a list of rules.
//
// clang-format off
//   rules:
//     - name: vpnLoginFailed                       # lower camel case, unique
//       # vpnd[77]: login failed for alice from 203.0.113.9
//       pattern: 'login failed for (?P<user>\S+) from (?P<address>\S+)'
//       family: vigilon_vpn_login_fail_total       # the counter family it counts in
//       help: Total number of failed VPN logins    # needed once per family
//       labels:                                    # label: the named group it takes
//         username: user
//         ip_address: address
//       fixed_labels:                              # label: a fixed value
//         service: vpn
// clang-format on
//
// The pattern (RE2, any bytes matching as Latin-1) is matched at the start of a line's
// message, what follows its syslog header; it need not match to the end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "classify/rule.h"
#include "common/error.h"

namespace vigilon::rules {

// The rules of one file's text, in order, each with the line it and its parts begin on.
// `file` names the file in errors, which read "<file>:<line>: <problem>": bad YAML, a
// key that is not one of the format, a key given twice, a value of the wrong kind, a
// rule without a name, pattern or family. What the rules say is checked when a rule set
// is built from them (classify::RuleSet::Build). A text without a document, or with
// `rules:` empty, holds no rules.
Result<std::vector<classify::RuleDefinition>> ParseRuleFile(std::string_view text,
                                                            const std::string& file);

// The same, going on after a rule with a problem: the rules without one, and the first
// problem of each rule with one, with the line the rule begins on, in the file's order.
// Bad YAML, or a problem of the file as a whole, is the one problem.
struct RuleProblem {
  int line = 0;
  Error error;
};
struct ParsedRuleFile {
  std::vector<classify::RuleDefinition> rules;
  std::vector<RuleProblem> problems;
};
ParsedRuleFile ParseRuleFileProblems(std::string_view text, const std::string& file);

}  // namespace vigilon::rules
