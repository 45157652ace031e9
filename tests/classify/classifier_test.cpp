// Classification of single lines: every rule, the header's limits, the group map.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "classify/classifier.h"

namespace vigilon::classify {
namespace {

using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// One row's outcome: which rule matches and the texts its groups give. The sudo and su rows leave
// the address empty, because those rules yield only a user.
struct Expected {
  const char* type;  // nullptr: no rule matches
  std::string user;
  std::string address;
};

// A table row. Both entry points, ParseLine and Classify, are held to the same expected outcome
// for the line.
struct Case {
  std::string line;
  Expected expected;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. PrintToString on
// a string quotes and escapes it, so a tab or a trailing "\r" stays visible in a failure; without
// the overload GoogleTest would fall back to dumping the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << ::testing::PrintToString(c.line); }

// Both prefixes end in ": ", colon and space, because the header pattern demands both before a
// rule's own text begins. kSudo has no bracketed pid, so its rows also exercise the header with
// that optional part left out.
const std::string kSshd = "Mar  3 10:15:01 web1 sshd[812]: ";
const std::string kSudo = "Mar  3 10:15:01 web1 sudo: ";
// Its user and address are never compared: the test returns as soon as it sees the null type.
constexpr Expected kNone{nullptr, "", ""};

class ClassifyTable : public ::testing::TestWithParam<Case> {};

// Runs ParseLine and Classify over the same line and holds them to one row, so a change to one
// that the other does not follow fails here. RuleName is the link between the two results: the
// record carries the rule as text, the match as an enum value.
TEST_P(ClassifyTable, GivesTheExpectedRecord) {
  const Case& c = GetParam();
  const std::optional<VigilonLine> record = ParseLine(c.line);
  const std::optional<Match> match = Classify(c.line);
  if (c.expected.type == nullptr) {
    // The streamed part is evaluated only when the expectation fails, which is when the record has
    // a value, so an empty optional is not dereferenced here.
    EXPECT_FALSE(record.has_value()) << record->Type;
    EXPECT_FALSE(match.has_value());
    return;
  }
  // ASSERT rather than EXPECT: the lines below dereference the optional, so the test has to stop
  // when it is empty.
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->Type, c.expected.type);
  EXPECT_EQ(record->Username, c.expected.user);
  EXPECT_EQ(record->IPAddress, c.expected.address);
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(RuleName(match->kind), c.expected.type);
  EXPECT_EQ(match->user, c.expected.user);
  EXPECT_EQ(match->ip_address, c.expected.address);
}

INSTANTIATE_TEST_SUITE_P(
    SshRules, ClassifyTable,
    ::testing::Values(
        Case{kSshd + "Accepted publickey for alice from 10.0.0.5 port 52144 ssh2",
             {"authAccepted", "alice", "10.0.0.5"}},
        Case{kSshd + "Accepted password for alice from 10.0.0.5 port 52144 ssh2",
             {"authAccepted", "alice", "10.0.0.5"}},
        Case{kSshd + "Accepted keyboard-interactive/pam for alice from 10.0.0.5 port 52144 ssh2",
             kNone},
        Case{kSshd + "Failed password for invalid user admin from 203.0.113.9 port 41234 ssh2",
             {"authFailed", "admin", "203.0.113.9"}},
        Case{kSshd + "Failed publickey for bob from 2001:db8::7 port 41234 ssh2",
             {"authFailed", "bob", "2001:db8::7"}},
        // "invalid user " is only skipped when the rest still matches after it.
        Case{kSshd + "Failed password for invalid user from 1.2.3.4 port 22",
             {"authFailed", "invalid user", "1.2.3.4"}},
        Case{kSshd + "Invalid user admin from 203.0.113.9 port 41234",
             {"invalidUser", "admin", "203.0.113.9"}},
        Case{kSshd + "Invalid user admin from 203.0.113.9", kNone},
        Case{kSshd + "User bob from 203.0.113.9 not allowed because not listed in AllowUsers",
             {"notAllowedUser", "bob", "203.0.113.9"}},
        Case{kSshd + "User bob not allowed because account is locked", kNone},
        Case{kSshd + "Connection closed by authenticating user root 203.0.113.9 port 41234 "
                     "[preauth]",
             {"connectionsClosed", "root", "203.0.113.9"}},
        Case{kSshd + "Connection closed by invalid user root 203.0.113.9 port 41234 [preauth]",
             kNone},
        Case{kSshd + "Connection closed by 203.0.113.9 port 41234 [preauth]", kNone},
        // Greedy groups: the user runs to the last " from " that still leaves an address.
        Case{kSshd + "Invalid user a from b from 203.0.113.9 port 22",
             {"invalidUser", "a from b", "203.0.113.9"}},
        Case{kSshd + "Invalid user  from 203.0.113.9 port 22", {"invalidUser", "", "203.0.113.9"}},
        Case{kSshd + "Invalid user x from 1.2.3.4 port 22 from 5.6.7.8 portal",
             {"invalidUser", "x from 1.2.3.4 port 22", "5.6.7.8"}},
        Case{kSshd + "Connection closed by authenticating user a b c port 1 port 2",
             {"connectionsClosed", "a b c port", "1"}},
        // Nothing checks the address.
        Case{kSshd + "Invalid user x from not-an-address port 22",
             {"invalidUser", "x", "not-an-address"}}));

// The ident takes no part in choosing the rule: a CRON line with su's text counts as suSuccess.
// The wording must fit exactly, so "3 incorrect password attempts" matches while the singular "1
// incorrect password attempt" does not. In "(to a) b) c on d on pts/0" the target user takes "a)
// b", the user "c on d" and the terminal "pts/0". In the last row " on " uses up one of the two
// trailing spaces, and the terminal cannot begin with the other, so nothing matches.
INSTANTIATE_TEST_SUITE_P(
    SudoAndSuRules, ClassifyTable,
    ::testing::Values(
        Case{kSudo + "   alice : TTY=pts/0 ; PWD=/home/alice ; USER=root ; COMMAND=/usr/bin/id",
             {"sudoSuccess", "alice", ""}},
        Case{"Mar  3 10:15:01 web1 sudo:alice : TTY=pts/0 ; PWD=/home/alice ; USER=root ; "
             "COMMAND=/usr/bin/id",
             kNone},
        Case{kSudo + "   alice : 3 incorrect password attempts ; TTY=pts/0 ; PWD=/home/alice ; "
                     "USER=root ; COMMAND=/usr/bin/id",
             {"sudoIncorrectPassword", "alice", ""}},
        Case{kSudo + "   alice : 1 incorrect password attempt ; TTY=pts/0 ; PWD=/home/alice ; "
                     "USER=root ; COMMAND=/usr/bin/id",
             kNone},
        Case{kSudo + "     eve : user NOT in sudoers ; TTY=pts/1 ; PWD=/home/eve ; USER=root ; "
                     "COMMAND=/bin/bash",
             {"sudoNotInSudoers", "eve", ""}},
        Case{kSudo + "   alice : command not allowed ; TTY=pts/0 ; PWD=/home/alice ; USER=root ; "
                     "COMMAND=/bin/sh",
             kNone},
        Case{kSudo + "pam_unix(sudo:session): session opened for user root(uid=0) by alice(uid=0)",
             kNone},
        // The user ends at the first " : ": a command cannot lengthen it.
        Case{kSudo + "   alice : TTY=pts/0 ; PWD=/home/alice ; USER=root ; COMMAND=/usr/bin/echo "
                     "x : TTY=y ; PWD=z ; USER=w ; COMMAND=v",
             {"sudoSuccess", "alice", ""}},
        // What follows the first " : " names the rule: a refusal whose command imitates a
        // success is not one.
        Case{kSudo + "   alice : command not allowed ; TTY=pts/0 ; PWD=/ ; USER=root ; "
                     "COMMAND=/bin/echo : TTY=a ; PWD=b ; USER=c ; COMMAND=d",
             kNone},
        // A colon before the first " : " is not sudo's.
        Case{kSudo + "a:b : TTY=pts/0 ; PWD=/ ; USER=root ; COMMAND=id", kNone},
        // A " : " among the leading spaces leaves the user empty.
        Case{kSudo + "  : TTY=pts/0 ; PWD=/ ; USER=root ; COMMAND=id", {"sudoSuccess", "", ""}},
        Case{"Mar  3 10:15:01 web1 su[731]: (to root) alice on pts/0", {"suSuccess", "alice", ""}},
        Case{"Mar  3 10:15:01 web1 su: FAILED SU (to root) alice on pts/0",
             {"suFail", "alice", ""}},
        Case{"Mar  3 10:15:01 web1 su: Successful su for root by alice", kNone},
        Case{"Mar  3 10:15:01 web1 su: FAILED su for root by alice", kNone},
        Case{"Mar  3 10:15:01 web1 CRON[99]: (to root) alice on pts/0", {"suSuccess", "alice", ""}},
        // The target user runs to the last ") " that leaves room for the user.
        Case{"Mar  3 10:15:01 web1 su: (to a) b) c on d on pts/0", {"suSuccess", "c on d", ""}},
        Case{"Mar  3 10:15:01 web1 su: (to root) alice on  ", kNone}));

// Each row bends one part of the header pattern that RulePattern's test below spells out. The day
// may follow any whitespace, so a tab passes, but the other separators are exactly one space.
// "101501" passes because the colon after each pair of digits is optional, while "2024" fails as a
// time because it gives two pairs, not three. A host may hold dots but no colon, an ident neither
// dots, slashes nor parentheses. "sshd[]" fails because the brackets need at least one digit and,
// without them, ": " would have to follow the ident directly.
INSTANTIATE_TEST_SUITE_P(
    Header, ClassifyTable,
    ::testing::Values(
        Case{"Mar 03 10:15:01 web1 sshd[812]: Invalid user a from b port 1",
             {"invalidUser", "a", "b"}},
        Case{"Mar 13 10:15:01 web1 sshd[812]: Invalid user a from b port 1",
             {"invalidUser", "a", "b"}},
        Case{"Mar\t3 10:15:01 web1 sshd[812]: Invalid user a from b port 1",
             {"invalidUser", "a", "b"}},
        Case{"Mar  3 10:15:01 10.0.0.7 sshd[812]: Invalid user a from b port 1",
             {"invalidUser", "a", "b"}},
        Case{"Mar  3 10:15:01 web1.example sshd: Invalid user a from b port 1",
             {"invalidUser", "a", "b"}},
        Case{"Mar  3 10:15:01 web1 systemd-logind[1]: Invalid user a from b port 1",
             {"invalidUser", "a", "b"}},
        Case{"Mar  3 101501 web1 sshd[812]: Invalid user a from b port 1",
             {"invalidUser", "a", "b"}},
        Case{"Mar  3 10:15:01 fe80::1 sshd[812]: Invalid user a from b port 1", kNone},
        Case{"Mar  3 10:15:01.123 web1 sshd[812]: Invalid user a from b port 1", kNone},
        Case{"<38>Mar  3 10:15:01 web1 sshd[812]: Invalid user a from b port 1", kNone},
        Case{"2024-03-03T10:15:01.123456+01:00 web1 sshd[812]: Invalid user a from b port 1",
             kNone},
        Case{"Mar  3 2024 10:15:01 web1 sshd[812]: Invalid user a from b port 1", kNone},
        Case{"Mar  3 10:15:01 web1 sshd.x[812]: Invalid user a from b port 1", kNone},
        Case{"Mar  3 10:15:01 web1 /usr/sbin/sshd[812]: Invalid user a from b port 1", kNone},
        Case{"Mar  3 10:15:01 web1 sshd(pam)[812]: Invalid user a from b port 1", kNone},
        Case{"Mar  3 10:15:01 web1 sshd[812]:Invalid user a from b port 1", kNone},
        Case{"Mar  3  10:15:01 web1 sshd[812]: Invalid user a from b port 1", kNone},
        Case{"Mar  3 10:15:01  web1 sshd[812]: Invalid user a from b port 1", kNone},
        Case{"Mar  3 10:15:01 web1  sshd[812]: Invalid user a from b port 1", kNone},
        Case{"Mar  3 10:15:01 web1 sshd[]: Invalid user a from b port 1", kNone}, Case{"", kNone},
        Case{"Mar", kNone}));

// A trailing carriage return ends up after every group the record reads.
INSTANTIATE_TEST_SUITE_P(
    CarriageReturn, ClassifyTable,
    ::testing::Values(
        Case{kSshd + "Accepted publickey for alice from 10.0.0.5 port 52144 ssh2\r",
             {"authAccepted", "alice", "10.0.0.5"}},
        Case{kSshd + "User bob from 203.0.113.9 not allowed because\r",
             {"notAllowedUser", "bob", "203.0.113.9"}},
        Case{kSudo + "   alice : TTY=pts/0 ; PWD=/home/alice ; USER=root ; COMMAND=\r",
             {"sudoSuccess", "alice", ""}},
        Case{"Mar  3 10:15:01 web1 su[731]: (to root) alice on pts/0\r",
             {"suSuccess", "alice", ""}},
        Case{"Mar  3 10:15:01 web1 su[731]: (to root) alice on \r", {"suSuccess", "alice", ""}}));

// ElementsAre compares in order, so this pins the order of kRuleKinds as well as the names. A rule
// that is added, renamed or moved must be changed here too, and the rule set's tests use a kind's
// numeric value as an index into its rules.
TEST(RuleName, NamesEveryRule) {
  std::vector<std::string_view> names;
  for (RuleKind kind : kRuleKinds) names.push_back(RuleName(kind));
  EXPECT_THAT(names,
              ::testing::ElementsAre("authAccepted", "authFailed", "invalidUser", "notAllowedUser",
                                     "connectionsClosed", "sudoIncorrectPassword",
                                     "sudoNotInSudoers", "sudoSuccess", "suSuccess", "suFail"));
}

// Compares pattern sources, not matches: each rule's pattern must start with the same header,
// character for character, and only the rest may differ between rules.
TEST(RulePattern, BeginsWithTheHeaderPattern) {
  const std::string header =
      R"(^(?P<date>[A-Z][a-z]{2}\s+\d{1,2}) (?P<time>(\d{2}:?){3}) (?P<host>[a-zA-Z0-9_\-\.]+) )"
      R"((?P<ident>[a-zA-Z0-9_\-]+)(\[(?P<pid>\d+)\])?: )";
  // Checks the literal above before it serves as the yardstick: an edit that changes its length
  // fails here, not as ten mismatches below.
  ASSERT_EQ(header.size(), 133u);
  for (RuleKind kind : kRuleKinds) {
    // RE2 reports a malformed pattern through ok() instead of throwing, so a broken rule would
    // otherwise only show as one that matches nothing.
    EXPECT_TRUE(RulePattern(kind).ok()) << RuleName(kind);
    EXPECT_EQ(RulePattern(kind).pattern().substr(0, header.size()), header) << RuleName(kind);
  }
  // What is left after the header is the rule's own text. One rule is spelled out in full to show
  // that it follows the header with nothing in between.
  EXPECT_EQ(RulePattern(RuleKind::SuFail).pattern().substr(header.size()),
            R"(FAILED SU \(to (?P<user_as>.*)\) (?P<user>.*) on (?P<tty>[^ ]+))");
}

// Free text that imitates another rule's fixed text (here a command) makes no second
// rule match.
TEST(Classify, ACommandImitatingAnotherSudoRuleMatchesOnlyTheFirst) {
  // The line holds two " : " marks. After the first comes the refusal, after the second, inside
  // the command, a complete imitation of the text that sudoSuccess looks for.
  const std::string line = kSudo +
                           "   alice : 3 incorrect password attempts ; TTY=pts/0 ; PWD=/h ; "
                           "USER=root ; COMMAND=/bin/echo a : TTY=b ; PWD=c ; USER=d ; COMMAND=e";
  // An empty result means that the sudoSuccess pattern itself rejects the line. The answer of
  // ParseLine below therefore does not depend on which of the two rules is tried first.
  EXPECT_TRUE(GetMatches(line, RulePattern(RuleKind::SudoSuccess)).empty());
  const std::optional<VigilonLine> record = ParseLine(line);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->Type, "sudoIncorrectPassword");
  EXPECT_EQ(record->Username, "alice");
}

// Compares addresses rather than text, since a copy with equal text would pass an ordinary
// comparison. The views own nothing, so a Match may be read only while the line it was made from
// lives unchanged; that is why the line is a named string here and not a temporary.
TEST(Classify, ViewsPointIntoTheLine) {
  const std::string line = kSshd + "Invalid user admin from 203.0.113.9 port 41234";
  const std::optional<Match> match = Classify(line);
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->user.data(), line.data() + line.find("admin"));
  EXPECT_EQ(match->ip_address.data(), line.data() + line.find("203"));
}

// UnorderedElementsAre is exact, so an extra or missing entry fails too. All unnamed groups share
// the key "": the header alone has two, the repeated digits inside the time and the brackets
// around the pid, and the value of a later group replaces theirs.
TEST(GetMatches, EntersEveryGroupUnderItsName) {
  const std::string line = kSshd + "Failed password for invalid user admin from 203.0.113.9 port 1";
  EXPECT_THAT(GetMatches(line, RulePattern(RuleKind::AuthFailed)),
              UnorderedElementsAre(Pair("date", "Mar  3"), Pair("time", "10:15:01"),
                                   Pair("host", "web1"), Pair("ident", "sshd"), Pair("pid", "812"),
                                   Pair("user", "admin"), Pair("ipAddress", "203.0.113.9"),
                                   // The last unnamed group: "(invalid user )?".
                                   Pair("", "invalid user ")));
}

// The ident has no brackets and the user no "invalid user " before it, so both groups stay out of
// the match, yet their keys must exist. The empty text under "" also shows that such a group still
// replaces an earlier one: the time's repeated group had captured "01".
TEST(GetMatches, GroupsThatTakeNoPartGiveEmptyText) {
  const std::string line = "Mar  3 10:15:01 web1 sshd: Failed password for bob from h port 1";
  const auto groups = GetMatches(line, RulePattern(RuleKind::AuthFailed));
  EXPECT_EQ(groups.at("pid"), "");
  EXPECT_EQ(groups.at(""), "");
  EXPECT_EQ(groups.at("user"), "bob");
}

// A matching rule pattern enters at least its named groups, even when their text is empty, so for
// these patterns an empty result can only mean that there was no match.
TEST(GetMatches, IsEmptyWhenThePatternDoesNotMatch) {
  EXPECT_TRUE(GetMatches("no header here", RulePattern(RuleKind::AuthAccepted)).empty());
}

// The pattern has no anchor and no header. The search passes over "12 ", because a match must
// begin with a letter, and stops at "abc" without going on to "def". A space follows "abc", so the
// optional digit takes no part and gives an empty text.
TEST(GetMatches, SearchesAnyPatternForItsLeftmostMatch) {
  const re2::RE2 pattern("(?P<word>[a-z]+)(\\d)?");
  EXPECT_THAT(GetMatches("12 abc def", pattern),
              UnorderedElementsAre(Pair("word", "abc"), Pair("", "")));
}

// Four threads enter CompileRules with no ordering between them and then classify at once, so
// first use, repeated use and concurrent use are all covered.
TEST(CompileRules, IsIdempotentAndSafeFromManyThreads) {
  const std::string line = kSshd + "Invalid user admin from 203.0.113.9 port 41234";
  std::vector<std::thread> threads;
  // Sized before a thread starts and not resized afterwards. Each thread adds only to its own
  // element, so the counters need no lock.
  std::vector<int> correct(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs. The line
    // and the counters are captured by reference, which holds only because the threads are joined
    // before these locals go out of scope.
    threads.emplace_back([&, t] {
      CompileRules();
      for (int i = 0; i < 200; ++i) {
        const std::optional<Match> match = Classify(line);
        // The leading "match &&" keeps an empty result from being dereferenced; the whole
        // condition adds 1 or 0. A thread that got every round right ends at 200.
        correct[t] += match && match->kind == RuleKind::InvalidUser && match->user == "admin";
      }
    });
  }
  // The counters may be read only after the joins; before that the threads could still be writing
  // to them.
  for (std::thread& thread : threads) thread.join();
  CompileRules();
  EXPECT_THAT(correct, ::testing::Each(200));
}

}  // namespace
}  // namespace vigilon::classify
