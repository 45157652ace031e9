// Rule sets: the ten built-in rules as rows, the families derived from the rows, the
// order in which the first matching rule wins, and the label values a match gives;
// rules beyond the ten against a naive second matcher on generated, hostile lines.
#include "classify/rule_set.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "classify/classifier.h"
#include "support/naive_rule_matcher.h"

namespace vigilon::classify {
namespace {

using ::testing::ElementsAre;
using testing::NaiveRuleMatcher;
using testing::OutcomeOf;
using testing::RuleOutcome;

const std::string kSshd = "Mar  3 10:15:01 web1 sshd[812]: ";

// A rule of the given family; labels "label=group" or "label:=value" (fixed). The test's
// own families (vigilon_t_...) get a help text, the built-in ones keep theirs.
RuleDefinition Rule(std::string name, std::string pattern, std::string family,
                    std::vector<std::string> labels) {
  // Has to be worked out before the initializer below moves the family name away.
  const std::string help = family.starts_with("vigilon_t_") ? "help" : "";
  RuleDefinition rule{.name = std::move(name),
                      .pattern = std::move(pattern),
                      .family = std::move(family),
                      .help = help};
  // Turns the short notation into label entries of name, group and fixed value, with either the
  // group or the fixed value left empty.
  for (const std::string& label : labels) {
    // ":=" is looked for first because it contains "=". "how:=by" becomes the label "how" with the
    // fixed value "by"; searching for "=" alone would give a label "how:" read from a group "by".
    // "username:=" is a fixed value too, an empty one.
    const std::size_t fixed = label.find(":=");
    if (fixed != std::string::npos) {
      rule.labels.push_back({label.substr(0, fixed), "", label.substr(fixed + 2), {}});
    } else {
      const std::size_t eq = label.find('=');
      rule.labels.push_back({label.substr(0, eq), label.substr(eq + 1), "", {}});
    }
  }
  rule.origin = rule.pattern_origin = rule.family_origin = rule.help_origin = {"test.yml", 1};
  return rule;
}

// Builds a set from the ten built-in rules followed by the given ones. The argument is taken by
// value, so a caller that passes a named vector keeps it and can extend it for another set.
std::shared_ptr<const RuleSet> Built(std::vector<RuleDefinition> more) {
  Result<std::shared_ptr<const RuleSet>> built = RuleSet::Build(std::move(more));
  // EXPECT, since ASSERT returns without a value and cannot be used in a function that returns
  // one. The error is read only when the build failed, and the standard set is then returned so
  // that the caller still has a valid pointer to work with.
  EXPECT_TRUE(built) << built.error().message();
  return built ? *built : RuleSet::Standard();
}

// Reduces a match to the rule's name and its label values, which are easy to compare and print.
// The set has to be passed along because a match names its rule only by index.
RuleOutcome Outcome(const RuleSet& set, std::string_view line) {
  return OutcomeOf(set, set.Classify(line, Timestamps::kTraditional));
}

TEST(StandardRuleSet, IsTheTenRulesAndTheirFamiliesInListingOrder) {
  const RuleSet& set = *RuleSet::Standard();
  // The loop below uses the kind's numeric value as an index, so the sizes must agree before it
  // runs.
  ASSERT_EQ(set.rules().size(), kRuleKinds.size());
  for (RuleKind kind : kRuleKinds) {
    // Rule order and enum order are the same thing here: rule number n is the kind with value n.
    // Family order is different, which is why the family is looked up through rule.family:
    // connectionsClosed is the fifth rule, but its family is the tenth.
    const RuleSet::Rule& rule = set.rules()[static_cast<std::size_t>(kind)];
    EXPECT_EQ(rule.name, RuleName(kind));
    EXPECT_EQ(set.families()[rule.family].name, Row(kind).metric_name);
  }
  std::vector<std::string> names;
  for (const FamilyDefinition& family : set.families()) names.push_back(family.name);
  EXPECT_THAT(names,
              ElementsAre("vigilon_ssh_login_success_total", "vigilon_ssh_login_fail_total",
                          "vigilon_ssh_not_allowed_user_total", "vigilon_ssh_invalid_user_total",
                          "vigilon_sudo_success_total", "vigilon_sudo_incorrect_password_total",
                          "vigilon_sudo_not_in_sudoers_total", "vigilon_su_success_total",
                          "vigilon_su_fail_total", "vigilon_connections_closed_total"));
  EXPECT_THAT(set.families()[0].label_names, ElementsAre("username", "ip_address"));
  // The last family carries a single label although its rule also finds an address.
  EXPECT_THAT(set.families()[9].label_names, ElementsAre("username"));
  EXPECT_EQ(set.families()[9].help, "Total number of connections closed");
}

// The ten rows count what the ten rules find: the user, and the address where the
// family has the label (connectionsClosed finds one but counts per user only).
TEST(StandardRuleSet, CountsWhatTheTenRulesFind) {
  const RuleSet& set = *RuleSet::Standard();
  EXPECT_EQ(Outcome(set, kSshd + "Failed password for invalid user admin from 203.0.113.9 port 1"),
            (RuleOutcome{"authFailed", {"admin", "203.0.113.9"}}));
  EXPECT_EQ(Outcome(set, kSshd + "Connection closed by authenticating user root 1.2.3.4 port 1"),
            (RuleOutcome{"connectionsClosed", {"root"}}));
  EXPECT_EQ(Outcome(set,
                    "Mar  3 10:15:01 web1 sudo:    alice : TTY=pts/0 ; PWD=/ ; USER=root ; "
                    "COMMAND=/bin/id"),
            (RuleOutcome{"sudoSuccess", {"alice"}}));
  // A default RuleOutcome, with an empty rule name and no values, stands for "no rule matched".
  EXPECT_EQ(Outcome(set, kSshd + "Server listening on 0.0.0.0 port 22."), RuleOutcome{});
  // The timestamp format is the caller's choice for each call. The same su text is found behind an
  // RFC 3339 header once that format is asked for.
  EXPECT_EQ(OutcomeOf(set, set.Classify("2026-03-03T10:15:01Z web1 su: (to root) bob on pts/1",
                                        Timestamps::kRfc3339)),
            (RuleOutcome{"suSuccess", {"bob"}}));
  // ClassifyMessage takes only the text after the header, so there is no timestamp, host or ident
  // to read here.
  EXPECT_EQ(OutcomeOf(set, set.ClassifyMessage("Invalid user eve from ::1 port 9")),
            (RuleOutcome{"invalidUser", {"eve", "::1"}}));
}

// The first rule in rule order that matches wins: the ten, then the others as given,
// whether a rule is found by its prefix, by a text it holds or by neither.
TEST(RuleOrder, TheFirstMatchingRuleWins) {
  // These rules overlap on purpose. anyAccepted also fits what authAccepted takes and joins that
  // rule's family; closedBy is a narrower form of closedAny, and both feed one family, the first
  // with a fixed label value, the second with a captured one.
  const std::vector<RuleDefinition> prefixed = {
      Rule("anyAccepted", R"(Accepted (?P<m>\S+) for (?P<u>.*) from (?P<a>\S+))",
           "vigilon_ssh_login_success_total", {"username=u", "ip_address=a"}),
      Rule("closedBy", R"(Connection closed by (?P<a>\S+))", "vigilon_t_closed_total", {"how:=by"}),
      Rule("closedAny", R"(Connection (?P<how>\S+))", "vigilon_t_closed_total", {"how=how"}),
  };
  const std::shared_ptr<const RuleSet> first_prefixed = Built(prefixed);
  std::vector<RuleDefinition> text_first = prefixed;
  // Each insertion goes to the front, so the last one leads: the order after the ten becomes
  // neither, closedSomewhere, anyAccepted, closedBy, closedAny. This pattern begins with \S+ and
  // so has no fixed prefix, but every match must hold " closed by".
  text_first.insert(text_first.begin(), Rule("closedSomewhere", R"(\S+ closed (?P<a>by))",
                                             "vigilon_t_closed_total", {"how:=somewhere"}));
  // Two alternatives with no fixed text in common, so there is neither a prefix nor a required
  // text to find this rule by.
  text_first.insert(text_first.begin(), Rule("neither", R"(\S+ reset|\S+ \S+ by x)",
                                             "vigilon_t_closed_total", {"how:=neither"}));
  const std::shared_ptr<const RuleSet> text_and_neither_first = Built(text_first);
  const struct {
    // Only a reference, so the two shared pointers above must outlive the table.
    const RuleSet& set;
    std::string message;
    RuleOutcome expected;
  } cases[] = {
      {*first_prefixed,
       "Accepted password for alice from 10.0.0.5 port 22",
       {"authAccepted", {"alice", "10.0.0.5"}}},
      {*first_prefixed,
       "Accepted keyboard-interactive/pam for alice from 10.0.0.5 port 22",
       {"anyAccepted", {"alice", "10.0.0.5"}}},
      {*first_prefixed, "Connection closed by 1.2.3.4 port 22", {"closedBy", {"by"}}},
      {*first_prefixed, "Connection reset by 1.2.3.4 port 22", {"closedAny", {"reset"}}},
      {*text_and_neither_first, "Connection closed by 1.2.3.4", {"closedSomewhere", {"somewhere"}}},
      {*text_and_neither_first, "Connection reset by 1.2.3.4", {"neither", {"neither"}}},
      {*text_and_neither_first, "Connection closed by x", {"neither", {"neither"}}},
      {*text_and_neither_first, "Connection refused", {"closedAny", {"refused"}}},
      {*text_and_neither_first, "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Outcome(c.set, kSshd + c.message), c.expected) << c.message;
  }
}

// Values come in the family's label order, whatever order a rule gives its labels in;
// a group that takes no part in the match gives an empty value.
TEST(RuleLabels, ComeInTheFamilysOrderFromGroupsOrFixed) {
  // pamAuth and pamMore share a family but list its labels in different orders. The expected order
  // is that of pamAuth, the family's first rule. kbdFailed does the same to a built-in family,
  // naming the address first although the family begins with the username. The listening rule has
  // no labels at all, so its match gives an empty list of values.
  const std::shared_ptr<const RuleSet> set = Built({
      Rule(
          "pamAuth",
          R"(pam_unix\((?P<service>[^:]+):auth\): authentication failure;.* rhost=(?P<address>\S*)(?:\s+user=(?P<user>\S+))?)",
          "vigilon_t_pam_total", {"service=service", "ip_address=address", "username=user"}),
      Rule("pamMore", R"(PAM (?P<n>\d+) more authentication failures;.* rhost=(?P<address>\S*))",
           "vigilon_t_pam_total", {"ip_address=address", "username:=", "service:=sshd"}),
      Rule("kbdFailed", R"(Failed keyboard-interactive/pam for (?P<u>.*) from (?P<a>\S+))",
           "vigilon_ssh_login_fail_total", {"ip_address=a", "username=u"}),
      Rule("listening", R"(Server listening on )", "vigilon_t_listening_total", {}),
  });
  // In the first row the optional tail takes both spaces and "user=root". In the second it is
  // missing, and the username comes out empty instead of being dropped, so the values keep their
  // places. The PAM row mixes the sources: the address from a group, "sshd" and the empty username
  // fixed.
  const struct {
    std::string message;
    RuleOutcome expected;
  } cases[] = {
      {"pam_unix(sshd:auth): authentication failure; logname= uid=0 euid=0 tty=ssh ruser= "
       "rhost=203.0.113.9  user=root",
       {"pamAuth", {"sshd", "203.0.113.9", "root"}}},
      {"pam_unix(sshd:auth): authentication failure; logname= uid=0 euid=0 tty=ssh ruser= "
       "rhost=203.0.113.9",
       {"pamAuth", {"sshd", "203.0.113.9", ""}}},
      {"PAM 2 more authentication failures; logname= uid=0 euid=0 tty=ssh ruser= rhost=1.2.3.4",
       {"pamMore", {"sshd", "1.2.3.4", ""}}},
      {"Failed keyboard-interactive/pam for bob from 1.2.3.4 port 22 ssh2",
       {"kbdFailed", {"bob", "1.2.3.4"}}},
      {"Server listening on 0.0.0.0 port 22.", {"listening", {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Outcome(*set, kSshd + c.message), c.expected) << c.message;
  // The ten built-in families take the indexes 0 to 9, so 10 is the first one that the added rules
  // brought in.
  EXPECT_THAT(set->families()[10].label_names, ElementsAre("service", "ip_address", "username"));
}

// Rules beyond the ten, written to overlap each other and the ten, through the rule
// set and through the naive matcher, on lines built from their fixed texts with free
// parts ("@") made of fragments that imitate them, and random insertions.
TEST(RuleSetDifferential, AgreesWithTheNaiveMatcherOnHostileLines) {
  // The rules differ in how they can be found: some begin with fixed text, token begins with ".*",
  // keyValue is tied to the end of the line, and scanner has two alternatives with a group each,
  // so that one of its two labels is empty in every match. failedOther repeats "password", which
  // authFailed already takes, to test that the earlier rule keeps winning.
  const std::shared_ptr<const RuleSet> set = Built({
      Rule(
          "failedOther",
          R"(Failed (?P<method>keyboard-interactive/pam|hostbased|password) for (?:invalid user )?(?P<user>.*) from (?P<address>.*) port \d+)",
          "vigilon_ssh_login_fail_total", {"username=user", "ip_address=address"}),
      Rule("closedInvalid",
           R"(Connection closed by invalid user (?P<user>.*) (?P<address>\S+) port)",
           "vigilon_t_closed_total", {"ip_address=address", "how:=invalid"}),
      Rule("closedOrReset", R"(Connection (?P<how>closed|reset) by (?P<address>\S+))",
           "vigilon_t_closed_total", {"ip_address=address", "how=how"}),
      Rule("sudoNoTty",
           R"([ ]*(?P<user>.*) : PWD=(?P<pwd>.+) ; USER=(?P<as>.*) ; COMMAND=(?P<c>.*))",
           "vigilon_sudo_success_total", {"username=user"}),
      Rule("token", R"(.*token (?P<token>\w+) rejected)", "vigilon_t_token_total", {"token=token"}),
      Rule(
          "scanner",
          R"(Did not receive identification string from (?P<a>\S+)|Bad protocol version identification .* from (?P<b>\S+))",
          "vigilon_t_scanner_total", {"first=a", "second=b"}),
      Rule("keyValue", R"((?P<key>[a-z]+)=(?P<value>[0-9]+)$)", "vigilon_t_kv_total",
           {"key=key", "value=value"}),
      Rule(
          "penalty",
          R"(drop connection #\d+ from \[(?P<address>[^\]]*)\]:\d+ on \[[^\]]*\]:\d+ penalty: (?P<reason>failed authentication|exceeded LoginGraceTime))",
          "vigilon_t_penalty_total", {"ip_address=address", "reason=reason"}),
      Rule("listening", R"(Server listening on )", "vigilon_t_listening_total", {}),
  });
  // Made from the same set, so a disagreement comes from how the two match and not from different
  // rules.
  const NaiveRuleMatcher naive(*set);
  // Several templates keep most of a rule's text fixed, such as "@=7" and the penalty line with
  // its reason written out. With every part random, such rules would seldom be completed, and the
  // check on the number of wins at the end needs more than ten for them.
  const std::vector<std::string> templates = {
      "Failed @ for @ from @ port @",
      "Failed password for invalid user @ from @ port @",
      "Failed hostbased for @ from @ port 22",
      "Accepted publickey for @ from @ port @",
      "drop connection #7 from [@]:22 on [@]:22 penalty: failed authentication",
      "@=7",
      "Failed keyboard-interactive/pam for @ from @ port 22 ssh2",
      "Accepted @ for @ from @ port @",
      "Connection closed by invalid user @ @ port @",
      "Connection closed by @ port @",
      "Connection reset by @",
      "Connection closed by authenticating user @ @ port @",
      "@ : PWD=@ ; USER=@ ; COMMAND=@",
      "  @ : TTY=@ ; PWD=@ ; USER=@ ; COMMAND=@",
      "@ token @ rejected @",
      "Did not receive identification string from @",
      "Bad protocol version identification @ from @",
      "@=@",
      "@",
      "drop connection #@ from [@]:@ on [@]:@ penalty: @",
      "Server listening on @",
      "Invalid user @ from @ port @",
      "(to @) @ on @"};
  // Separators and key words recur here so that free parts can look like a rule's own structure.
  // "\xff" is not valid UTF-8, and a newline is a character that "." does not match by default in
  // RE2. The zero byte needs the string constructor with a count, because a literal "\0" would
  // convert to an empty string.
  const std::vector<std::string> fragments = {"",
                                              "a",
                                              "root",
                                              " ",
                                              "  ",
                                              " from ",
                                              " port ",
                                              "22",
                                              "port",
                                              " : ",
                                              " ; ",
                                              "PWD=",
                                              "USER=",
                                              "COMMAND=",
                                              "TTY=",
                                              "invalid user ",
                                              "by ",
                                              " by ",
                                              "closed",
                                              "reset",
                                              "token ",
                                              " rejected",
                                              "x=1",
                                              "=",
                                              "7",
                                              "[",
                                              "]",
                                              "]:",
                                              "1.2.3.4",
                                              "2001:db8::1",
                                              "failed authentication",
                                              "exceeded LoginGraceTime",
                                              "password",
                                              "hostbased",
                                              "keyboard-interactive/pam",
                                              "\t",
                                              "\r",
                                              "\xff",
                                              "\xc3\xa9",
                                              std::string(1, '\0'),
                                              "\n"};
  // The fixed seed repeats the same lines on each run with the same standard library. The
  // distribution's algorithm is left to the library, so another one may give other lines and other
  // win counts.
  std::mt19937 random(18);
  // Gives a number from 0 to n - 1. n must be at least 1, since 0 - 1 wraps round to the largest
  // value.
  auto below = [&random](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  std::map<std::string, int> wins;
  RuleMatch reused;  // classified into line after line, as the collector does
  for (int i = 0; i < 8000; ++i) {
    std::string line = kSshd;
    for (char c : templates[below(templates.size())]) {
      if (c != '@') {
        line += c;
        continue;
      }
      for (std::size_t k = below(4); k > 0; --k) line += fragments[below(fragments.size())];
    }
    // About one line in four gets a fragment at a random place, which can also split a rule's
    // fixed text. The place is never inside the header, and the + 1 allows the very end: a message
    // of 40 characters gives offsets 0 to 40 after the header.
    if (below(4) == 0) {
      const std::size_t at = kSshd.size() + below(line.size() - kSshd.size() + 1);
      line.insert(at, fragments[below(fragments.size())]);
    }
    const RuleOutcome actual = Outcome(*set, line);
    // Stops at the first disagreement and prints the line with its control characters escaped,
    // ready to be copied into a test of its own.
    ASSERT_EQ(actual, naive.Classify(line)) << ::testing::PrintToString(line);
    // The second form fills a match that still carries what earlier lines left in it. A value that
    // is not cleared, such as a second label left behind before a match with only one, would make
    // it differ from the fresh result. When the call returns false the reused object is not read,
    // and nullopt takes its place.
    const bool matched = set->Classify(line, Timestamps::kTraditional, reused);
    ASSERT_EQ(OutcomeOf(*set, matched ? std::optional(reused) : std::nullopt), actual)
        << ::testing::PrintToString(line);
    // Lines without a match are counted under the empty name.
    ++wins[actual.rule];
  }
  // Every rule, and no rule at all, wins some lines.
  for (const RuleSet::Rule& rule : set->rules()) {
    // No template carries the fixed text of these four rules, so they are left out of the count.
    // For the others more than ten wins are required; without that, the comparison could pass
    // although a rule had hardly been tried. A rule that never won reads as 0, because operator[]
    // creates the missing entry.
    if (rule.name != "sudoIncorrectPassword" && rule.name != "sudoNotInSudoers" &&
        rule.name != "suFail" && rule.name != "notAllowedUser") {
      EXPECT_GT(wins[rule.name], 10) << rule.name;
    }
  }
  EXPECT_GT(wins[""], 500);
}

}  // namespace
}  // namespace vigilon::classify

namespace vigilon::classify {
namespace {

// rsyslog's fold of repeats, with rules beyond the ten: the message it folds counts, as
// many times as it says; any other shape is an ordinary message that no rule matches. The
// ten alone count lines as their patterns say: a folded line is none of theirs.
TEST(RuleSetRepeats, AFoldedMessageCountsAsItsMessageTimesItsRepeats) {
  const std::string failed = "Failed password for root from 203.0.113.9 port 41234 ssh2";
  // The rows probe the exact form of the fold: the space after "[", the "]" as the very last
  // character, and a count that is present and not zero. The largest count accepted is 2147483647;
  // one more is refused, although the 32-bit unsigned field could hold it. A fold inside a fold is
  // not opened a second time.
  const struct {
    std::string message;
    std::optional<std::uint32_t> repeats;  // nullopt: no rule matches
  } cases[] = {
      {failed, 1},
      {"message repeated 3 times: [ " + failed + "]", 3},
      {"message repeated 2147483647 times: [ " + failed + "]", 2147483647},
      {"message repeated 2147483648 times: [ " + failed + "]", std::nullopt},
      {"message repeated 0 times: [ " + failed + "]", std::nullopt},
      {"message repeated times: [ " + failed + "]", std::nullopt},
      {"message repeated 3 times: [" + failed + "]", std::nullopt},
      {"message repeated 3 times: [ " + failed, std::nullopt},
      {"message repeated 3 times: [ " + failed + "] ", std::nullopt},
      {"message repeated 3 times: [ message repeated 3 times: [ " + failed + "]]", std::nullopt},
  };
  // This rule matches none of the messages. It is there because folds are read only in a set that
  // has rules beyond the ten.
  const std::shared_ptr<const RuleSet> rules =
      Built({Rule("tOther", "never (?P<u>x)", "vigilon_t_other_total", {"username=u"})});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // In the standard set only the plain message counts. Each folded row must give nothing, even
    // the ones that the larger set accepts.
    EXPECT_EQ(
        RuleSet::Standard()
            ->Classify("Mar  3 10:15:01 web1 sshd[812]: " + c.message, Timestamps::kTraditional)
            .has_value(),
        c.message == failed);
    const std::string line = "Mar  3 10:15:01 web1 sshd[812]: " + c.message;
    const std::optional<RuleMatch> match = rules->Classify(line, Timestamps::kTraditional);
    // Covers both directions, a match where none is expected and the reverse, and stops before
    // either optional is dereferenced. Rows without a match end at the continue below.
    ASSERT_EQ(match.has_value(), c.repeats.has_value());
    if (!match) continue;
    // A plain line has the count 1, so a caller can add repeats without treating folded lines as a
    // special case.
    EXPECT_EQ(match->repeats, *c.repeats);
    EXPECT_EQ(rules->rules()[match->rule].name, "authFailed");
    // The values come from the message inside the brackets and are the same as for the plain line;
    // the fold changes only the count.
    EXPECT_THAT(match->values(), ElementsAre("root", "203.0.113.9"));
  }
}

}  // namespace
}  // namespace vigilon::classify
