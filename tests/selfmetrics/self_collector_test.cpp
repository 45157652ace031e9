/*
 * Checks which metric families a SelfCollector reports and with what values, types and labels. The
 * collector gets its figures through the callbacks in a SelfSources, so the tests answer for the
 * log source with lambdas. Plain figures are read through Collected, which indexes one gathering
 * by name, and Value, which takes out a single sample. The tests of labelled families and of types
 * pass the collected vector through exposition::Normalize instead and expect no errors.
 */
#include "selfmetrics/self_collector.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "exposition/gather.h"

namespace vigilon::selfmetrics {
namespace {

using exposition::MetricFamily;
using exposition::MetricType;
using source::SourceState;

// The callbacks capture copies, so their answers stay fixed after this call returns. bound_counts
// and rule_matches are left at their defaults; a test that wants those families assigns them
// afterwards.
SelfSources Sources(SourceState state, source::SourceStats stats = {}, std::uint64_t matched = 0) {
  return {.state = [state] { return state; },
          .stats = [stats] { return stats; },
          .lines_matched = [matched] { return matched; },
          .version = "1.2.3"};
}

std::map<std::string, MetricFamily> Collected(const SelfCollector& collector) {
  std::vector<MetricFamily> families;
  collector.Collect(families);
  std::map<std::string, MetricFamily> by_name;
  for (auto& family : families) {
    // Copied first, because the family is moved from in the expression that uses its name as the
    // key, and the failure message needs the name as well.
    const std::string name = family.name;
    EXPECT_TRUE(by_name.emplace(name, std::move(family)).second) << "twice: " << name;
  }
  return by_name;
}

// Expects exactly one sample in the family. Otherwise it records a failure and returns -1, which
// no test here expects, so samples[0] is not read from an empty vector and the caller's comparison
// fails too.
double Value(const std::map<std::string, MetricFamily>& families, const std::string& name) {
  const auto found = families.find(name);
  if (found == families.end() || found->second.samples.size() != 1) {
    ADD_FAILURE() << name << " missing or not a single sample";
    return -1;
  }
  return found->second.samples[0].value;
}

// A source that is starting or waiting reads as 0, just like one that has failed or stopped.
TEST(SelfCollector, SourceIsUpOnlyWhileFollowing) {
  const struct {
    SourceState state;
    double up;
  } cases[] = {
      {SourceState::kStarting, 0}, {SourceState::kFollowing, 1}, {SourceState::kWaiting, 0},
      {SourceState::kFailed, 0},   {SourceState::kStopped, 0},
  };
  for (const auto& c : cases) {
    SelfCollector collector(Sources(c.state));
    EXPECT_EQ(Value(Collected(collector), "vigilon_exporter_source_up"), c.up)
        << static_cast<int>(c.state);
  }
}

// The four figures differ, so a counter fed from the wrong field would show: 70, 2 and 3 come from
// the stats callback, 41 from lines_matched.
TEST(SelfCollector, CountsComeFromTheSourceAndTheCollector) {
  SelfCollector collector(
      Sources(SourceState::kFollowing, {.lines_read = 70, .lines_skipped = 2, .reopens = 3}, 41));
  const auto families = Collected(collector);
  EXPECT_EQ(Value(families, "vigilon_exporter_lines_read_total"), 70);
  EXPECT_EQ(Value(families, "vigilon_exporter_lines_matched_total"), 41);
  EXPECT_EQ(Value(families, "vigilon_exporter_lines_skipped_total"), 2);
  EXPECT_EQ(Value(families, "vigilon_exporter_source_reopens_total"), 3);
}

// The replaced callbacks refer to local variables, which change between two gatherings of one
// collector. The second gathering must show 1 and 5, so the collector has to ask again and not
// keep figures from its construction.
TEST(SelfCollector, FiguresAreReadAtEachGathering) {
  std::uint64_t matched = 0;
  SourceState state = SourceState::kStarting;
  SelfSources sources = Sources(SourceState::kStarting);
  sources.state = [&state] { return state; };
  sources.lines_matched = [&matched] { return matched; };
  SelfCollector collector(std::move(sources));
  EXPECT_EQ(Value(Collected(collector), "vigilon_exporter_source_up"), 0);
  state = SourceState::kFollowing;
  matched = 5;
  const auto families = Collected(collector);
  EXPECT_EQ(Value(families, "vigilon_exporter_source_up"), 1);
  EXPECT_EQ(Value(families, "vigilon_exporter_lines_matched_total"), 5);
}

TEST(SelfCollector, BuildInfoCarriesTheVersion) {
  SelfCollector collector(Sources(SourceState::kFollowing));
  const auto families = Collected(collector);
  // An ASSERT ends the test here if the family is missing, before families.at below would throw.
  ASSERT_EQ(families.count("vigilon_exporter_build_info"), 1u);
  const auto& sample = families.at("vigilon_exporter_build_info").samples.at(0);
  EXPECT_EQ(sample.value, 1);
  ASSERT_EQ(sample.labels.size(), 1u);
  EXPECT_EQ(sample.labels[0].name, "version");
  EXPECT_EQ(sample.labels[0].value, "1.2.3");
}

// One row feeds two families: {"a_total", 3, 1} becomes 3 in the overflowed family and 1 in the
// dropped one, both labelled with family a_total. A count of zero is reported too, as b_total
// shows with 0 overflowed.
TEST(SelfCollector, BoundCountsAreLabelledByFamilyAndPassTheGatheringChecks) {
  SelfSources sources = Sources(SourceState::kFollowing);
  sources.bound_counts = [] {
    return std::vector<FamilyBoundCounts>{{"a_total", 3, 1}, {"b_total", 0, 2}};
  };
  SelfCollector collector(std::move(sources));
  std::vector<MetricFamily> collected;
  collector.Collect(collected);
  const exposition::GatherResult gathered = exposition::Normalize(collected);
  EXPECT_TRUE(gathered.errors.empty()) << exposition::JoinErrors(gathered.errors);
  // By metric name, then family.
  std::map<std::string, std::map<std::string, double>> values;
  for (const MetricFamily& family : gathered.families) {
    if (!family.name.starts_with("vigilon_exporter_series_")) continue;
    EXPECT_EQ(family.type, MetricType::Counter);
    for (const auto& sample : family.samples) {
      ASSERT_EQ(sample.labels.size(), 1u);
      EXPECT_EQ(sample.labels[0].name, "family");
      values[family.name][sample.labels[0].value] = sample.value;
    }
  }
  // Comparing the whole map also catches a missing row or an unexpected label value under either
  // name.
  EXPECT_EQ(values,
            (std::map<std::string, std::map<std::string, double>>{
                {"vigilon_exporter_series_overflowed_total", {{"a_total", 3}, {"b_total", 0}}},
                {"vigilon_exporter_series_dropped_total", {{"a_total", 1}, {"b_total", 2}}},
            }));
}

// Without the callback the family is absent altogether. With it, a rule that has matched nothing
// still gets a sample, as pamAuth does with 0.
TEST(SelfCollector, RuleMatchesAreLabelledByRuleOnlyWhenGiven) {
  EXPECT_EQ(Collected(SelfCollector(Sources(SourceState::kFollowing)))
                .count("vigilon_exporter_rule_matches_total"),
            0u);
  SelfSources sources = Sources(SourceState::kFollowing);
  sources.rule_matches = [] {
    return std::vector<RuleMatches>{{"authAccepted", 4}, {"pamAuth", 0}};
  };
  SelfCollector collector(std::move(sources));
  std::vector<MetricFamily> collected;
  collector.Collect(collected);
  const exposition::GatherResult gathered = exposition::Normalize(collected);
  EXPECT_TRUE(gathered.errors.empty()) << exposition::JoinErrors(gathered.errors);
  std::map<std::string, double> values;
  for (const MetricFamily& family : gathered.families) {
    if (family.name != "vigilon_exporter_rule_matches_total") continue;
    EXPECT_EQ(family.type, MetricType::Counter);
    for (const auto& sample : family.samples) values[sample.labels.at(0).value] = sample.value;
  }
  EXPECT_EQ(values, (std::map<std::string, double>{{"authAccepted", 4}, {"pamAuth", 0}}));
}

// Names and types as Prometheus expects them; every family passes the gathering checks.
TEST(SelfCollector, FamiliesHaveTheirTypesAndPassTheGatheringChecks) {
  SelfCollector collector(Sources(SourceState::kFollowing));
  std::vector<MetricFamily> collected;
  collector.Collect(collected);
  const exposition::GatherResult gathered = exposition::Normalize(collected);
  EXPECT_TRUE(gathered.errors.empty()) << exposition::JoinErrors(gathered.errors);
  // Equal counts show that Normalize neither dropped nor merged a family. The whole map of types
  // is compared below, so a family added to the collector must be listed there too.
  EXPECT_EQ(gathered.families.size(), collected.size());

  const std::map<std::string, MetricType> expected = {
      {"vigilon_exporter_source_up", MetricType::Gauge},
      {"vigilon_exporter_lines_read_total", MetricType::Counter},
      {"vigilon_exporter_lines_matched_total", MetricType::Counter},
      {"vigilon_exporter_lines_skipped_total", MetricType::Counter},
      {"vigilon_exporter_source_reopens_total", MetricType::Counter},
      {"vigilon_exporter_build_info", MetricType::Gauge},
      {"process_cpu_seconds_total", MetricType::Counter},
      {"process_resident_memory_bytes", MetricType::Gauge},
      {"process_open_fds", MetricType::Gauge},
      {"process_start_time_seconds", MetricType::Gauge},
  };
  std::map<std::string, MetricType> types;
  for (const MetricFamily& family : gathered.families) {
    types[family.name] = family.type;
    EXPECT_FALSE(family.help.empty()) << family.name;
  }
  EXPECT_EQ(types, expected);
}

}  // namespace
}  // namespace vigilon::selfmetrics
