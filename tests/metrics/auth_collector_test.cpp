/*
 * Checks that authentication log lines end up in the right counter families with the right labels.
 * A table ties each rule kind to its getter, name, help text and labels, and the first tests go
 * through it row by row. The later tests feed raw lines, first counted at once and then counted in
 * batches, where a line shows up only after a batch has filled, a flush or a long line. The batch
 * tests compare against immediate counting or against exact totals, so they hold whichever thread
 * did the counting.
 */
#include "metrics/auth_collector.h"

#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string>
#include <vector>

namespace vigilon::metrics {
namespace {

using classify::RuleKind;

// One row for each family. A family that is added to the collector needs a row here, in the place
// where Describe lists it, or the size and order checks fail.
struct FamilyCase {
  RuleKind kind;
  // A pointer to the member function, so that the loops can call each family's own getter through
  // the table.
  const CounterFamily& (VigilonCollector::*getter)() const;
  std::string name;
  std::string help;
  // Decides the labels: user name and address if true, as for the SSH login families, or the user
  // name alone.
  bool per_address;
};

// In the order in which Describe lists the families.
const std::vector<FamilyCase> kFamilies = {
    {RuleKind::AuthAccepted, &VigilonCollector::sshLoginSuccessCount,
     "vigilon_ssh_login_success_total", "Total number of successful SSH login attempts", true},
    {RuleKind::AuthFailed, &VigilonCollector::sshLoginFailCount, "vigilon_ssh_login_fail_total",
     "Total number of failed SSH login attempts", true},
    {RuleKind::NotAllowedUser, &VigilonCollector::sshNotAllowedUserCount,
     "vigilon_ssh_not_allowed_user_total",
     "Total number of SSH login attempts for users not allowed to login", true},
    {RuleKind::InvalidUser, &VigilonCollector::sshInvalidUserCount,
     "vigilon_ssh_invalid_user_total", "Total number of invalid SSH user attempts", true},
    {RuleKind::SudoSuccess, &VigilonCollector::sudoSuccessCount, "vigilon_sudo_success_total",
     "Total number of successful sudo attempts", false},
    {RuleKind::SudoIncorrectPassword, &VigilonCollector::sudoIncorrectPasswordCount,
     "vigilon_sudo_incorrect_password_total", "Total number of incorrect password attempts", false},
    {RuleKind::SudoNotInSudoers, &VigilonCollector::sudoNotInSudoersCount,
     "vigilon_sudo_not_in_sudoers_total",
     "Total number of attempts to run a command as a user not in sudoers", false},
    {RuleKind::SuSuccess, &VigilonCollector::suSuccessCount, "vigilon_su_success_total",
     "Total number of successful su attempts", false},
    {RuleKind::SuFail, &VigilonCollector::suFailCount, "vigilon_su_fail_total",
     "Total number of failed su attempts", false},
    {RuleKind::ConnectionsClosed, &VigilonCollector::connectionsClosedCount,
     "vigilon_connections_closed_total", "Total number of connections closed", false},
};

TEST(AuthCollectorTest, DescribesTheTenFamiliesWithTheirNamesHelpAndLabels) {
  const VigilonCollector collector;
  std::vector<Descriptor> described;
  collector.Describe(described);
  // A fatal check, because the loop below indexes both lists by the same position.
  ASSERT_EQ(described.size(), kFamilies.size());
  for (std::size_t i = 0; i < kFamilies.size(); ++i) {
    const FamilyCase& c = kFamilies[i];
    const std::vector<std::string> labels = c.per_address
                                                ? std::vector<std::string>{"username", "ip_address"}
                                                : std::vector<std::string>{"username"};
    EXPECT_EQ(described[i].name, c.name);
    EXPECT_EQ(described[i].help, c.help);
    EXPECT_EQ(described[i].label_names, labels) << c.name;
    // Compares addresses, not contents: the named getter and the lookup by kind must give the same
    // object, or counts made through one would not be seen through the other.
    EXPECT_EQ(&(collector.*c.getter)(), &collector.family(c.kind)) << c.name;
  }
}

// Each kind lands in its own family, under the user and, where the family has the
// label, the address; no other family changes.
TEST(AuthCollectorTest, CountsEachKindInItsFamilyOnly) {
  for (const FamilyCase& c : kFamilies) {
    SCOPED_TRACE(c.name);
    VigilonCollector collector;
    // Counting the same event twice tells a series from its value: the family must end up with one
    // child whose value is 2, not with two children.
    collector.Count({c.kind, "alice", "10.0.0.5"});
    collector.Count({c.kind, "alice", "10.0.0.5"});
    for (const FamilyCase& other : kFamilies) {
      const CounterFamily& family = (collector.*other.getter)();
      // All ten families are checked for each kind, so an event that is also counted somewhere
      // else is caught.
      EXPECT_EQ(family.ChildCount(), other.kind == c.kind ? 1u : 0u) << other.name;
    }
    const CounterFamily& family = (collector.*c.getter)();
    EXPECT_EQ(c.per_address ? family.Value({"alice", "10.0.0.5"}) : family.Value({"alice"}), 2u);
  }
}

TEST(AuthCollectorTest, CountLineClassifiesAndCountsOnlyMatchingLines) {
  VigilonCollector collector;
  collector.CountLine(
      "Mar  3 10:15:01 web1 sshd[812]: Accepted password for alice from 10.0.0.5 port 22 ssh2");
  // This form has no "from" before the address, and the user stands after "authenticating user";
  // bob must still be picked out as the label.
  collector.CountLine(
      "Mar  3 10:15:02 web1 sshd[812]: Connection closed by authenticating user bob 10.0.0.7 port "
      "22");
  collector.CountLine("Mar  3 10:15:03 web1 sshd[812]: Server listening on 0.0.0.0 port 22.");
  EXPECT_EQ(collector.sshLoginSuccessCount().Value({"alice", "10.0.0.5"}), 1u);
  EXPECT_EQ(collector.connectionsClosedCount().Value({"bob"}), 1u);
  EXPECT_EQ(collector.lines_matched(), 2u) << "the line no rule matches is not counted";
  std::vector<exposition::MetricFamily> collected;
  collector.Collect(collected);
  // Collect leaves out families without children, so just two of the ten appear, in the order of
  // the table.
  ASSERT_EQ(collected.size(), 2u);
  EXPECT_EQ(collected[0].name, "vigilon_ssh_login_success_total");
  EXPECT_EQ(collected[1].name, "vigilon_connections_closed_total");
}

// Every family's children and counts.
std::map<std::string, std::map<std::vector<std::string>, std::uint64_t>> CountsOf(
    const VigilonCollector& collector) {
  std::map<std::string, std::map<std::vector<std::string>, std::uint64_t>> counts;
  // The labels arrive as views, so they are copied into strings that the map owns. A family
  // without children leaves no entry, which is why the map of a collector that has counted nothing
  // is empty.
  collector.ForEachFamily([&counts](const CounterFamily& family) {
    family.ForEachChild([&](std::span<const std::string_view> values, std::uint64_t count) {
      counts[family.name()][std::vector<std::string>(values.begin(), values.end())] = count;
    });
  });
  return counts;
}

// Lines counted later come to exactly the counts of lines counted at once, in the same
// families and order, a series bound's overflow included, whether a full batch went to
// the counting thread or a part batch was flushed; until a batch is full or flushed,
// none of them shows.
TEST(AuthCollectorTest, CountLineLaterCountsWhatCountLineCountsOnceFlushed) {
  std::vector<std::string> lines;
  // Gives 1200 lines, of which 900 match a rule. Since 7 and 13 share no factor, the failed logins
  // run through 91 different pairs of user and address, far more than the bound of 5 used below,
  // while the sudo lines name only one user.
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i % 7);
    lines.push_back("Mar  3 10:15:01 web1 sshd[812]: Failed password for invalid user u" +
                    std::to_string(i % 13) + " from 10.0.0." + n + " port 22 ssh2");
    lines.push_back("Mar  3 10:15:02 web1 sshd[812]: Accepted publickey for alice from 10.0.1." +
                    n + " port 22 ssh2");
    lines.push_back("Mar  3 10:15:03 web1 sudo:    alice : TTY=pts/" + n +
                    " ; PWD=/ ; USER=root ; COMMAND=/bin/true");
    lines.push_back("Mar  3 10:15:04 web1 sshd[812]: Server listening on 0.0.0.0 port 22.");
  }
  for (const std::size_t bound : {std::size_t{0}, std::size_t{5}}) {
    SCOPED_TRACE(bound);
    VigilonCollector at_once;
    VigilonCollector later;
    at_once.BoundSeries(bound, 0);
    later.BoundSeries(bound, 0);
    std::size_t matched = 0;
    for (const std::string& line : lines) {
      at_once.CountLine(line);
      later.CountLineLater(line);
      // Adds one for each line that is not a "listening" line. Only matching lines are counted
      // here, because only they fill a batch.
      matched += line.find("listening") == std::string::npos;
      // The check stops as soon as a batch could be full: from then on the counting thread may
      // have added to the totals at any moment.
      if (matched < VigilonCollector::kLinesPerBatch) {
        ASSERT_EQ(later.lines_matched(), 0u);
        ASSERT_TRUE(CountsOf(later).empty());
      }
    }
    // Full batches are counted by the collector's own thread meanwhile.
    EXPECT_LE(later.lines_matched(), matched);
    // Counts the part batch that is left. Only after this are the totals exact; before it they can
    // merely be bounded from above.
    later.Flush();
    EXPECT_EQ(later.lines_matched(), matched);
    // Compares each family, label set and count, so with the bound of 5 both ways of counting must
    // also have kept the same series and put the same events into the overflow.
    EXPECT_EQ(CountsOf(later), CountsOf(at_once));
    EXPECT_EQ(later.sshLoginFailCount().overflowed(), at_once.sshLoginFailCount().overflowed());
  }
}

// A long line may take a while to classify: the lines before it are counted first, the
// long one itself (matched or not) with the batch after it.
TEST(AuthCollectorTest, CountsWhatWaitsBeforeALongLine) {
  const std::string failed =
      "Mar  3 10:15:01 web1 sshd[812]: Failed password for bob from 10.0.0.1 port 22 ssh2";
  // The user name alone is as long as the limit, so the line as a whole is beyond it, yet it still
  // matches a rule.
  const std::string matching_long = "Mar  3 10:15:01 web1 sshd[812]: Failed password for " +
                                    std::string(VigilonCollector::kLongLine, 'u') +
                                    " from 10.0.0.2 port 22 ssh2";
  const std::string unmatched_long =
      "Mar  3 10:15:01 web1 sshd[812]: " + std::string(VigilonCollector::kLongLine, 'x');
  for (const std::string* long_line : {&matching_long, &unmatched_long}) {
    VigilonCollector collector;
    for (int i = 0; i < 3; ++i) collector.CountLineLater(failed);
    EXPECT_EQ(collector.lines_matched(), 0u);
    collector.CountLineLater(*long_line);
    // The three waiting lines are counted by the time the call returns, without a flush. The long
    // line is not among them, or the total for the matching one would already be 4.
    EXPECT_EQ(collector.lines_matched(), 3u);
    collector.Flush();
    // The flush brings in the long line: 4 if it matched, and still 3 if it did not.
    EXPECT_EQ(collector.lines_matched(), long_line == &matching_long ? 4u : 3u);
  }
}

}  // namespace
}  // namespace vigilon::metrics
