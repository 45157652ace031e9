// Counting with rule sets beyond the ten, and switching to another rule set while
// lines are being counted and scraped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "metrics/auth_collector.h"

namespace vigilon::metrics {
namespace {

using ::testing::ElementsAre;

const std::string kSshd = "Mar  3 10:15:01 web1 sshd[812]: ";
const std::string kAccepted = kSshd + "Accepted password for alice from 10.0.0.5 port 22 ssh2";
const std::string kReset = kSshd + "Connection reset by 203.0.113.9 port 4022 [preauth]";
const std::string kKbd =
    kSshd + "Failed keyboard-interactive/pam for bob from 203.0.113.7 port 22 ssh2";

classify::RuleDefinition Rule(std::string name, std::string pattern, std::string family,
                              std::vector<classify::LabelDefinition> labels,
                              std::string help = "") {
  return {.name = std::move(name),
          .pattern = std::move(pattern),
          .family = std::move(family),
          .help = std::move(help),
          .labels = std::move(labels)};
}

// Resets counted per address (with the help text given), keyboard-interactive failures
// counted with the built-in failed logins.
std::shared_ptr<const classify::RuleSet> Rules(const std::string& reset_help = "Resets",
                                               const std::string& reset_label = "ip_address") {
  auto built = classify::RuleSet::Build({
      Rule("reset", R"(Connection reset by (?P<a>\S+))", "vigilon_reset_total",
           {{reset_label, "a", "", {}}}, reset_help),
      Rule("kbd", R"(Failed keyboard-interactive/pam for (?P<u>.*) from (?P<a>\S+))",
           "vigilon_ssh_login_fail_total",
           {{"ip_address", "a", "", {}}, {"username", "u", "", {}}}),
  });
  EXPECT_TRUE(built) << built.error().message();
  return *built;
}

std::vector<std::string> FamilyNames(const VigilonCollector& collector) {
  std::vector<std::string> names;
  collector.ForEachFamily([&names](const CounterFamily& f) { names.push_back(f.name()); });
  return names;
}

std::map<std::string, std::uint64_t> RuleCounts(const VigilonCollector& collector) {
  std::map<std::string, std::uint64_t> counts;
  collector.ForEachRule([&counts](const std::string& rule, std::uint64_t n) {
    if (n > 0) counts[rule] = n;
  });
  return counts;
}

TEST(CountingWithMoreRules, EachLineCountsInItsRulesFamilyAndForItsRule) {
  VigilonCollector collector(Rules(), classify::Timestamps::kTraditional);
  for (const std::string& line : {kAccepted, kReset, kReset, kKbd}) collector.CountLineLater(line);
  collector.CaughtUp();
  EXPECT_EQ(collector.sshLoginSuccessCount().Value({"alice", "10.0.0.5"}), 1u);
  EXPECT_EQ(collector.sshLoginFailCount().Value({"bob", "203.0.113.7"}), 1u);
  ASSERT_NE(collector.FindFamily("vigilon_reset_total"), nullptr);
  EXPECT_EQ(collector.FindFamily("vigilon_reset_total")->Value({"203.0.113.9"}), 2u);
  EXPECT_EQ(collector.lines_matched(), 4u);
  EXPECT_EQ(RuleCounts(collector),
            (std::map<std::string, std::uint64_t>{{"authAccepted", 1}, {"kbd", 1}, {"reset", 2}}));
  // The ten families first, in their order, then the new one.
  const std::vector<std::string> names = FamilyNames(collector);
  ASSERT_EQ(names.size(), 11u);
  EXPECT_EQ(names.front(), "vigilon_ssh_login_success_total");
  EXPECT_EQ(names.back(), "vigilon_reset_total");
}

// Families whose name and label names stay keep their counts (and take a new help text);
// a family whose labels change starts again; a family no rule counts in any more goes.
TEST(SwitchRules, KeepsTheFamiliesThatStayAndDropsTheOthers) {
  VigilonCollector collector(Rules(), classify::Timestamps::kTraditional);
  for (const std::string& line : {kAccepted, kReset, kKbd}) collector.CountLineLater(line);
  collector.CaughtUp();

  VigilonCollector::FamiliesLost lost =
      collector.SwitchRules(Rules("Connections reset before authentication"));
  EXPECT_TRUE(lost.relabelled.empty());
  EXPECT_TRUE(lost.dropped.empty());
  collector.CountLineLater(kReset);
  collector.CaughtUp();
  const CounterFamily* reset = collector.FindFamily("vigilon_reset_total");
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(reset->Value({"203.0.113.9"}), 2u);
  EXPECT_EQ(reset->help(), "Connections reset before authentication");
  EXPECT_EQ(RuleCounts(collector).at("reset"), 2u) << "a rule of the same name counts on";

  lost = collector.SwitchRules(Rules("Resets", "address"));
  EXPECT_THAT(lost.relabelled, ElementsAre("vigilon_reset_total"));
  EXPECT_TRUE(lost.dropped.empty());
  collector.CountLineLater(kReset);
  collector.CaughtUp();
  EXPECT_THAT(collector.FindFamily("vigilon_reset_total")->label_names(), ElementsAre("address"));
  EXPECT_EQ(collector.FindFamily("vigilon_reset_total")->Value({"203.0.113.9"}), 1u);

  lost = collector.SwitchRules(classify::RuleSet::Standard());
  EXPECT_TRUE(lost.relabelled.empty());
  EXPECT_THAT(lost.dropped, ElementsAre("vigilon_reset_total"));
  collector.CountLineLater(kReset);
  collector.CaughtUp();
  EXPECT_EQ(collector.FindFamily("vigilon_reset_total"), nullptr);
  EXPECT_EQ(FamilyNames(collector).size(), 10u);
  EXPECT_EQ(collector.sshLoginSuccessCount().Value({"alice", "10.0.0.5"}), 1u);
  EXPECT_EQ(collector.sshLoginFailCount().Value({"bob", "203.0.113.7"}), 1u);
  EXPECT_EQ(collector.rules(), classify::RuleSet::Standard());
}

// A new family gets the bound the others have.
TEST(SwitchRules, NewFamiliesAreBoundAsTheOthers) {
  VigilonCollector collector(classify::Timestamps::kTraditional);
  collector.BoundSeries(1, 0);
  collector.SwitchRules(Rules());
  collector.CountLineLater(kReset);
  collector.CountLineLater(kSshd + "Connection reset by 198.51.100.1 port 1");
  collector.CaughtUp();
  const CounterFamily* reset = collector.FindFamily("vigilon_reset_total");
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(reset->Value({"198.51.100.1"}), 1u);  // the earlier address made room
  EXPECT_EQ(reset->overflowed(), 1u);
}

// Lines given before a switch count with the rules before, a batch still waiting
// included, those after with the new ones; no line counts twice or not at all, while
// another thread switches back and forth and scrapes go on.
TEST(SwitchRules, WhileLinesAreCountedEveryLineCountsOnceWithOneRuleSet) {
  // Resets count, with this set only, in a family every set has.
  auto built = classify::RuleSet::Build(
      {Rule("resetAsClosed", R"(Connection reset by (?P<a>\S+))",
            "vigilon_connections_closed_total", {{"username", "", "(reset)", {}}})});
  ASSERT_TRUE(built) << built.error().message();
  const std::shared_ptr<const classify::RuleSet> more = *built;
  VigilonCollector collector(more, classify::Timestamps::kTraditional);
  constexpr int kLines = 40'000;
  std::atomic<bool> done = false;
  std::thread switcher([&] {
    for (int i = 0; !done.load(); ++i) {
      collector.SwitchRules(i % 2 == 0 ? classify::RuleSet::Standard() : more);
      std::vector<exposition::MetricFamily> scraped;
      collector.Collect(scraped);
    }
  });
  for (int i = 0; i < kLines; ++i) {
    collector.CountLineLater(i % 2 == 0 ? kAccepted : kReset);
    if (i % 5000 == 0) collector.CaughtUp();
  }
  collector.CaughtUp();
  done = true;
  switcher.join();
  const std::uint64_t accepted = collector.sshLoginSuccessCount().Value({"alice", "10.0.0.5"});
  const std::uint64_t resets = collector.connectionsClosedCount().Value({"(reset)"});
  EXPECT_EQ(accepted, kLines / 2u);
  EXPECT_LE(resets, kLines / 2u);
  EXPECT_EQ(collector.lines_matched(), accepted + resets);
}

}  // namespace
}  // namespace vigilon::metrics
