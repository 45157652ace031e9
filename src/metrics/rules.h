// The texts of the ten classification rules: a name and the pattern text that follows
// the shared syslog header pattern.
#pragma once

#include <array>
#include <string_view>

#include "metrics/parser.h"

namespace vigilon::metrics {

// Month, day, time of day, host, program name, optional process number, ": ".
inline constexpr std::string_view kHeaderPattern =
    R"re(^(?P<date>[A-Z][a-z]{2}\s+\d{1,2}) (?P<time>(\d{2}:?){3}) (?P<host>[a-zA-Z0-9_\-\.]+) (?P<ident>[a-zA-Z0-9_\-]+)(\[(?P<pid>\d+)\])?: )re";

// One row of the table below. The text holds only what follows the header, and its named groups
// mark the parts to extract. The sudo texts differ right after the user: "bob : 3 incorrect
// password attempts ; TTY=..." does not fit SudoSuccess, which wants TTY= directly after the
// colon.
struct RuleDefinition {
  // Repeats the row's position, so that the static_assert can check it.
  RuleKind kind;
  std::string_view name;
  std::string_view text;
};

// Indexed by RuleKind.
inline constexpr std::array<RuleDefinition, 10> kRuleDefinitions = {{
    {RuleKind::AuthAccepted, "authAccepted",
     R"re(Accepted (password|publickey) for (?P<user>.*) from (?P<ipAddress>.*) port)re"},
    {RuleKind::AuthFailed, "authFailed",
     R"re(Failed (password|publickey) for (invalid user )?(?P<user>.*) from (?P<ipAddress>.*) port)re"},
    {RuleKind::InvalidUser, "invalidUser",
     R"re(Invalid user (?P<user>.*) from (?P<ipAddress>.*) port)re"},
    {RuleKind::NotAllowedUser, "notAllowedUser",
     R"re(User (?P<user>.*) from (?P<ipAddress>.*) not allowed because)re"},
    {RuleKind::ConnectionsClosed, "connectionsClosed",
     R"re(Connection closed by authenticating user (?P<user>.*) (?P<ipAddress>.*) port)re"},
    {RuleKind::SudoIncorrectPassword, "sudoIncorrectPassword",
     R"re([ ]*(?P<user>.*) : (?P<attempts>\d+) incorrect password attempts ; TTY=(?P<tty>[^ ]+) ; PWD=(?P<pwd>.+) ; USER=(?P<user_as>.*) ; COMMAND=(?P<command>.*))re"},
    {RuleKind::SudoNotInSudoers, "sudoNotInSudoers",
     R"re([ ]*(?P<user>.*) : user NOT in sudoers ; TTY=(?P<tty>[^ ]+) ; PWD=(?P<pwd>.+) ; USER=(?P<user_as>.*) ; COMMAND=(?P<command>.*))re"},
    {RuleKind::SudoSuccess, "sudoSuccess",
     R"re([ ]*(?P<user>.*) : TTY=(?P<tty>[^ ]+) ; PWD=(?P<pwd>.+) ; USER=(?P<user_as>.*) ; COMMAND=(?P<command>.*))re"},
    {RuleKind::SuSuccess, "suSuccess",
     R"re(\(to (?P<user_as>.*)\) (?P<user>.*) on (?P<tty>[^ ]+))re"},
    {RuleKind::SuFail, "suFail",
     R"re(FAILED SU \(to (?P<user_as>.*)\) (?P<user>.*) on (?P<tty>[^ ]+))re"},
}};

// Definition finds a row by position alone, so a misplaced row would hand out another rule's text.
// Swapping the rows of AuthFailed and InvalidUser, for example, stops the build at i = 1.
static_assert(
    [] {
      for (std::size_t i = 0; i < kRuleDefinitions.size(); ++i) {
        if (kRuleDefinitions[i].kind != kRuleKinds[i] ||
            static_cast<std::size_t>(kRuleKinds[i]) != i) {
          return false;
        }
      }
      // The loop covers only the rows of kRuleDefinitions, so a kind added to kRuleKinds alone is
      // caught here.
      return kRuleDefinitions.size() == kRuleKinds.size();
    }(),
    "kRuleDefinitions and kRuleKinds follow the order of RuleKind");

// The kind must be one of the ten enumerators, as its value is used directly as the index. The
// reference stays valid for the whole program.
inline constexpr const RuleDefinition& Definition(RuleKind kind) {
  return kRuleDefinitions[static_cast<std::size_t>(kind)];
}

}  // namespace vigilon::metrics
