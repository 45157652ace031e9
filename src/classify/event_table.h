// The ten built-in rules, one row each: the rule that recognises a line (its name and
// the pattern text that follows the shared syslog header), how the field finder locates
// the user and address in a matching line, and the counter family that counts it. They
// are the first ten rows of every rule set (see rule_set.h), where the field finder
// decides them. Adding a kind means adding an enumerator and its row; the checks below
// keep the two in step.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace vigilon::classify {

// The ten rules. Classification tests them in this order and the first that matches
// wins, though no line can match two: each rule is told by the fixed text the daemon
// writes first (sshd's and su's first words; for sudo, what follows the user name, which
// ends at the first " : ", since account names hold no colon), never by text a user
// chose, such as a command line or a working directory.
enum class RuleKind {
  AuthAccepted,
  AuthFailed,
  InvalidUser,
  NotAllowedUser,
  ConnectionsClosed,
  SudoIncorrectPassword,
  SudoNotInSudoers,
  SudoSuccess,
  SuSuccess,
  SuFail,
};

// Every rule, in the order in which classification tests them.
inline constexpr std::array<RuleKind, 10> kRuleKinds = {
    RuleKind::AuthAccepted,     RuleKind::AuthFailed,        RuleKind::InvalidUser,
    RuleKind::NotAllowedUser,   RuleKind::ConnectionsClosed, RuleKind::SudoIncorrectPassword,
    RuleKind::SudoNotInSudoers, RuleKind::SudoSuccess,       RuleKind::SuSuccess,
    RuleKind::SuFail,
};

// Month, day, time of day, host, program name, optional process number, ": ".
inline constexpr std::string_view kHeaderPattern =
    R"re(^(?P<date>[A-Z][a-z]{2}\s+\d{1,2}) (?P<time>(\d{2}:?){3}) (?P<host>[a-zA-Z0-9_\-\.]+) (?P<ident>[a-zA-Z0-9_\-]+)(\[(?P<pid>\d+)\])?: )re";

// The part of the header after its time stamp: host, program name, optional process
// number, ": ". Lines with an RFC 3339 time stamp are matched from here on, once the
// stamp has been recognised (see rfc3339_stamp.h).
inline constexpr std::string_view kHostProgramPattern =
    R"re((?P<host>[a-zA-Z0-9_\-\.]+) (?P<ident>[a-zA-Z0-9_\-]+)(\[(?P<pid>\d+)\])?: )re";
static_assert(kHeaderPattern.ends_with(kHostProgramPattern),
              "the traditional header pattern ends with the host and program");

// How the field finder locates the fields of a line the rule matches, by its fixed
// texts; every shape mirrors the greedy groups of the rule's pattern text.
struct FieldShape {
  enum Form {
    // prefix, ["password " | "publickey "] "for ", [optional], user, before_address,
    // address, after_address
    kUserAndAddress,
    // "[ ]*" kSudoUser " : " and the rest of the pattern text after the user group
    kSudo,
    // prefix, target user, ") ", user, " on ", terminal
    kSu,
  };
  Form form;
  std::string_view prefix{};
  bool method = false;          // "(password|publickey) for " follows the prefix
  std::string_view optional{};  // taken after the method whenever the rest still matches
  std::string_view before_address{};
  std::string_view after_address{};
};

// The user group of the sudo rules: sudo writes the account name first, then " : ".
inline constexpr std::string_view kSudoUser = "(?P<user>[^:]*)";

// The label names of a counter family: the user, and for the SSH logins the address too.
inline constexpr std::string_view kUserLabel = "username";
inline constexpr std::string_view kAddressLabel = "ip_address";
enum class Labels { kUser, kUserAndAddress };

struct EventRow {
  RuleKind kind;
  std::string_view rule_name;
  std::string_view pattern_text;  // follows kHeaderPattern
  FieldShape fields;
  std::string_view metric_name;
  std::string_view help;
  Labels labels;
};

// Indexed by RuleKind.
inline constexpr std::array<EventRow, 10> kEventTable = {{
    {RuleKind::AuthAccepted,
     "authAccepted",
     R"re(Accepted (password|publickey) for (?P<user>.*) from (?P<ipAddress>.*) port)re",
     {FieldShape::kUserAndAddress, "Accepted ", true, "", " from ", " port"},
     "vigilon_ssh_login_success_total",
     "Total number of successful SSH login attempts",
     Labels::kUserAndAddress},
    {RuleKind::AuthFailed,
     "authFailed",
     R"re(Failed (password|publickey) for (invalid user )?(?P<user>.*) from (?P<ipAddress>.*) port)re",
     {FieldShape::kUserAndAddress, "Failed ", true, "invalid user ", " from ", " port"},
     "vigilon_ssh_login_fail_total",
     "Total number of failed SSH login attempts",
     Labels::kUserAndAddress},
    {RuleKind::InvalidUser,
     "invalidUser",
     R"re(Invalid user (?P<user>.*) from (?P<ipAddress>.*) port)re",
     {FieldShape::kUserAndAddress, "Invalid user ", false, "", " from ", " port"},
     "vigilon_ssh_invalid_user_total",
     "Total number of invalid SSH user attempts",
     Labels::kUserAndAddress},
    {RuleKind::NotAllowedUser,
     "notAllowedUser",
     R"re(User (?P<user>.*) from (?P<ipAddress>.*) not allowed because)re",
     {FieldShape::kUserAndAddress, "User ", false, "", " from ", " not allowed because"},
     "vigilon_ssh_not_allowed_user_total",
     "Total number of SSH login attempts for users not allowed to login",
     Labels::kUserAndAddress},
    // The rule captures an address too, but the family counts per user only.
    {RuleKind::ConnectionsClosed,
     "connectionsClosed",
     R"re(Connection closed by authenticating user (?P<user>.*) (?P<ipAddress>.*) port)re",
     {FieldShape::kUserAndAddress, "Connection closed by authenticating user ", false, "", " ",
      " port"},
     "vigilon_connections_closed_total",
     "Total number of connections closed",
     Labels::kUser},
    {RuleKind::SudoIncorrectPassword,
     "sudoIncorrectPassword",
     R"re([ ]*(?P<user>[^:]*) : (?P<attempts>\d+) incorrect password attempts ; TTY=(?P<tty>[^ ]+) ; PWD=(?P<pwd>.+) ; USER=(?P<user_as>.*) ; COMMAND=(?P<command>.*))re",
     {FieldShape::kSudo},
     "vigilon_sudo_incorrect_password_total",
     "Total number of incorrect password attempts",
     Labels::kUser},
    {RuleKind::SudoNotInSudoers,
     "sudoNotInSudoers",
     R"re([ ]*(?P<user>[^:]*) : user NOT in sudoers ; TTY=(?P<tty>[^ ]+) ; PWD=(?P<pwd>.+) ; USER=(?P<user_as>.*) ; COMMAND=(?P<command>.*))re",
     {FieldShape::kSudo},
     "vigilon_sudo_not_in_sudoers_total",
     "Total number of attempts to run a command as a user not in sudoers",
     Labels::kUser},
    {RuleKind::SudoSuccess,
     "sudoSuccess",
     R"re([ ]*(?P<user>[^:]*) : TTY=(?P<tty>[^ ]+) ; PWD=(?P<pwd>.+) ; USER=(?P<user_as>.*) ; COMMAND=(?P<command>.*))re",
     {FieldShape::kSudo},
     "vigilon_sudo_success_total",
     "Total number of successful sudo attempts",
     Labels::kUser},
    {RuleKind::SuSuccess,
     "suSuccess",
     R"re(\(to (?P<user_as>.*)\) (?P<user>.*) on (?P<tty>[^ ]+))re",
     {FieldShape::kSu, "(to "},
     "vigilon_su_success_total",
     "Total number of successful su attempts",
     Labels::kUser},
    {RuleKind::SuFail,
     "suFail",
     R"re(FAILED SU \(to (?P<user_as>.*)\) (?P<user>.*) on (?P<tty>[^ ]+))re",
     {FieldShape::kSu, "FAILED SU (to "},
     "vigilon_su_fail_total",
     "Total number of failed su attempts",
     Labels::kUser},
}};

inline constexpr const EventRow& Row(RuleKind kind) {
  return kEventTable[static_cast<std::size_t>(kind)];
}

// The order in which the families of the ten rules are listed (the collector's fields).
inline constexpr std::array<RuleKind, kRuleKinds.size()> kListingOrder = {
    RuleKind::AuthAccepted,      RuleKind::AuthFailed,  RuleKind::NotAllowedUser,
    RuleKind::InvalidUser,       RuleKind::SudoSuccess, RuleKind::SudoIncorrectPassword,
    RuleKind::SudoNotInSudoers,  RuleKind::SuSuccess,   RuleKind::SuFail,
    RuleKind::ConnectionsClosed,
};

static_assert(
    [] {
      for (std::size_t i = 0; i < kEventTable.size(); ++i) {
        if (kEventTable[i].kind != kRuleKinds[i] || static_cast<std::size_t>(kRuleKinds[i]) != i) {
          return false;
        }
      }
      return kEventTable.size() == kRuleKinds.size() &&
             static_cast<std::size_t>(RuleKind::SuFail) + 1 == kRuleKinds.size();
    }(),
    "kEventTable and kRuleKinds follow the order of RuleKind");

// Every row is complete, each pattern text holds the user group, and a row that counts
// per address captures one; the fixed texts a shape scans for are in the pattern text.
static_assert(
    [] {
      for (const EventRow& row : kEventTable) {
        if (row.rule_name.empty() || row.metric_name.empty() || row.help.empty() ||
            row.pattern_text.find("(?P<user>") == std::string_view::npos) {
          return false;
        }
        const bool has_address = row.pattern_text.find("(?P<ipAddress>") != std::string_view::npos;
        if (row.labels == Labels::kUserAndAddress && !has_address) return false;
        const FieldShape& f = row.fields;
        if ((f.form == FieldShape::kUserAndAddress) != has_address) return false;
        constexpr std::string_view kSpaces = "[ ]*";
        if (f.form == FieldShape::kSudo &&
            (!row.pattern_text.starts_with(kSpaces) ||
             row.pattern_text.substr(kSpaces.size(), kSudoUser.size()) != kSudoUser ||
             !row.pattern_text.substr(kSpaces.size() + kSudoUser.size()).starts_with(" : "))) {
          return false;
        }
        if (f.form != FieldShape::kSudo && f.prefix.empty()) return false;
      }
      return true;
    }(),
    "every row of kEventTable is complete and its field shape fits its pattern text");

}  // namespace vigilon::classify
