/*
 * Checks what Gather makes of the families handed over by registered collectors: one sorted,
 * merged result without invalid or repeated samples, and a list of messages for what was left out.
 * Counter and User build the input, Families wraps it in a collector, and Series flattens the
 * result into lines so that content and order are compared together. Larger tests compare the
 * result with a plain sort of random samples and call Gather while another thread registers.
 * JoinErrors, which turns the messages into one text, is tested last.
 */
#include "exposition/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "exposition/static_collector.h"

namespace vigilon::exposition {
namespace {

using ::testing::ElementsAre;
using testing::Families;
using ::testing::IsEmpty;

// Each sample as `name{l=v,...} value`, in result order.
std::vector<std::string> Series(const GatherResult& result) {
  std::vector<std::string> lines;
  for (const auto& family : result.families) {
    for (const auto& sample : family.samples) {
      std::string line = family.name + "{";
      for (const auto& label : sample.labels) line += label.name + "=" + label.value + ",";
      // The value is cut to a whole number, so 0.5 would print as 0; tests that use Series keep to
      // whole values. Each label leaves a comma behind, as in a_total{username=bob,} 2.
      line += "} " + std::to_string(static_cast<int>(sample.value));
      lines.push_back(line);
    }
  }
  return lines;
}

// The shared default help matters: families of one name must agree on it, so tests about other
// things need not repeat it.
MetricFamily Counter(std::string name, std::vector<Sample> samples, std::string help = "h") {
  return {std::move(name), std::move(help), MetricType::Counter, std::move(samples)};
}

Sample User(std::string username, double value = 1) { return {{{"username", username}}, value}; }

TEST(Registry, NothingRegisteredGathersNothing) {
  Registry registry;
  auto result = registry.Gather();
  EXPECT_THAT(result.families, IsEmpty());
  EXPECT_THAT(result.errors, IsEmpty());
}

// Register returns an error if it refuses and an empty optional if it accepts. Adding the same
// collector again is accepted here; the repeated samples are only noticed by Gather.
TEST(Registry, RefusesOnlyANullCollector) {
  Registry registry;
  auto collector = Families({});
  EXPECT_FALSE(registry.Register(collector).has_value());
  EXPECT_FALSE(registry.Register(collector).has_value());
  EXPECT_TRUE(registry.Register(nullptr).has_value());
}

TEST(Registry, SortsFamiliesByNameAndSamplesByLabelValues) {
  Registry registry;
  registry.Register(Families({
      Counter("b_total", {User("zed"), User("Zed"), User("\xc3\xa9"), User("alice"), User("al")}),
      Counter("a_total", {{{{"ip_address", "10.0.0.9"}, {"username", "a"}}, 1},
                          {{{"ip_address", "10.0.0.10"}, {"username", "b"}}, 2},
                          {{{"ip_address", "10.0.0.10"}, {"username", "a"}}, 3}}),
  }));
  auto result = registry.Gather();
  EXPECT_THAT(result.errors, IsEmpty());
  EXPECT_THAT(Series(result),
              ElementsAre("a_total{ip_address=10.0.0.10,username=a,} 3",
                          "a_total{ip_address=10.0.0.10,username=b,} 2",
                          "a_total{ip_address=10.0.0.9,username=a,} 1", "b_total{username=Zed,} 1",
                          "b_total{username=al,} 1", "b_total{username=alice,} 1",
                          "b_total{username=zed,} 1", "b_total{username=\xc3\xa9,} 1"));
}

TEST(Registry, SortsLabelsByNameAndSamplesWithFewerLabelsFirst) {
  Registry registry;
  // The number of labels is compared before any value, so username=z comes ahead of the samples
  // with two labels. Those have their labels put in name order first, which makes ip_address
  // decide: 1 before 2, although their usernames are b and a.
  registry.Register(Families({
      Counter("x_total", {{{{"username", "a"}, {"ip_address", "2"}}, 1},
                          {{{"username", "b"}, {"ip_address", "1"}}, 2},
                          {{{"username", "z"}}, 3},
                          {{}, 4}}),
  }));
  EXPECT_THAT(Series(registry.Gather()), ElementsAre("x_total{} 4", "x_total{username=z,} 3",
                                                     "x_total{ip_address=1,username=b,} 2",
                                                     "x_total{ip_address=2,username=a,} 1"));
}

TEST(Registry, MergesFamiliesOfOneNameAcrossCollectorsAndLeavesEmptyFamiliesOut) {
  Registry registry;
  // empty_total has no samples, so it is missing from the result, and that is not an error.
  registry.Register(Families({Counter("a_total", {User("bob")}), Counter("empty_total", {})}));
  registry.Register(Families({Counter("a_total", {User("alice")})}));
  auto result = registry.Gather();
  EXPECT_THAT(result.errors, IsEmpty());
  ASSERT_EQ(result.families.size(), 1u);
  EXPECT_THAT(Series(result),
              ElementsAre("a_total{username=alice,} 1", "a_total{username=bob,} 1"));
}

TEST(Registry, KeepsTheFirstOfTwoSamplesWithTheSameNameAndLabels) {
  Registry registry;
  // alice has the value 1 here and 5 in the second collector. The labels alone decide that they
  // are the same series, so 1 stays and the message quotes the rejected 5.
  registry.Register(Families({Counter("a_total", {User("alice", 1), User("bob", 2)})}));
  registry.Register(Families({Counter("a_total", {User("alice", 5)})}));
  auto result = registry.Gather();
  EXPECT_THAT(Series(result),
              ElementsAre("a_total{username=alice,} 1", "a_total{username=bob,} 2"));
  EXPECT_THAT(result.errors,
              ElementsAre("collected metric \"a_total\" { label:<name:\"username\" "
                          "value:\"alice\" > counter:<value:5 > } was collected before with "
                          "the same name and label values"));
}

// Both samples have the single value x, once under user and once under username. Comparing only
// values would take the second for a duplicate.
TEST(Registry, SameValuesUnderOtherLabelNamesAreNotDuplicates) {
  Registry registry;
  registry.Register(
      Families({Counter("a_total", {{{{"user", "x"}}, 1}, {{{"username", "x"}}, 2}})}));
  auto result = registry.Gather();
  EXPECT_THAT(result.errors, IsEmpty());
  EXPECT_EQ(result.families.at(0).samples.size(), 2u);
}

TEST(Registry, TheSameCollectorRegisteredTwiceGivesDuplicates) {
  Registry registry;
  auto collector = Families({Counter("a_total", {User("alice"), User("bob")})});
  registry.Register(collector);
  registry.Register(collector);
  auto result = registry.Gather();
  // Two samples stay from the first pass, and the second pass adds one error for each of them.
  EXPECT_EQ(result.families.at(0).samples.size(), 2u);
  EXPECT_EQ(result.errors.size(), 2u);
}

TEST(Registry, LeavesOutSamplesThatFailTheChecks) {
  struct Case {
    const char* what;
    std::vector<MetricFamily> second;  // collected after a good a_total{username="ok"}
    // The full message, which quotes the rejected sample with its labels and value before it names
    // the reason.
    std::string error;
  };
  // The cases fall into two groups. Bad label names, repeated names and invalid UTF-8 make a
  // sample wrong by itself. Different help or type is wrong only by comparison with the a_total
  // family collected earlier, so those two depend on the order of registration. The last message
  // shows the value as a gauge, the type that the rejected family had, and then names the type it
  // should have.
  const Case cases[] = {
      {"label value not UTF-8",
       {Counter("a_total", {User("\xff")})},
       "collected metric \"a_total\" { label:<name:\"username\" value:\"\\xff\" > "
       "counter:<value:1 > } has a label named \"username\" whose label value \"\\xff\" is not "
       "valid UTF-8"},
      {"label name with a dash",
       {Counter("a_total", {{{{"user-name", "x"}}, 1}})},
       "collected metric \"a_total\" { label:<name:\"user-name\" value:\"x\" > "
       "counter:<value:1 > } has a label with an invalid name: \"user-name\""},
      {"reserved label name",
       {Counter("a_total", {{{{"__name__", "x"}}, 1}})},
       "collected metric \"a_total\" { label:<name:\"__name__\" value:\"x\" > "
       "counter:<value:1 > } has a label with an invalid name: \"__name__\""},
      {"empty label name",
       {Counter("a_total", {{{{"", "x"}}, 1}})},
       "collected metric \"a_total\" { label:<name:\"\" value:\"x\" > counter:<value:1 > } has "
       "a label with an invalid name: \"\""},
      {"repeated label name",
       {Counter("a_total", {{{{"username", "x"}, {"username", "y"}}, 1}})},
       "collected metric \"a_total\" { label:<name:\"username\" value:\"x\" > "
       "label:<name:\"username\" value:\"y\" > counter:<value:1 > } has two or more labels "
       "with the same name: \"username\""},
      {"other help text",
       {Counter("a_total", {User("x")}, "other")},
       "collected metric \"a_total\" { label:<name:\"username\" value:\"x\" > "
       "counter:<value:1 > } has help \"other\" but should have \"h\""},
      {"other type",
       {{"a_total", "h", MetricType::Gauge, {User("x", 0.5)}}},
       "collected metric \"a_total\" { label:<name:\"username\" value:\"x\" > "
       "gauge:<value:0.5 > } should be a counter"},
  };
  // A new registry for each case keeps the samples and errors of one from reaching the next.
  for (const auto& c : cases) {
    Registry registry;
    registry.Register(Families({Counter("a_total", {User("ok")})}));
    registry.Register(Families(c.second));
    auto result = registry.Gather();
    // The good sample must survive, so a failed check costs only the sample concerned and not the
    // family it would have joined.
    EXPECT_THAT(Series(result), ElementsAre("a_total{username=ok,} 1")) << c.what;
    EXPECT_THAT(result.errors, ElementsAre(c.error)) << c.what;
  }
}

TEST(Registry, LeavesOutAFamilyWithAnInvalidName) {
  Registry registry;
  // A metric name may not start with a digit but may contain a colon, so 1bad is reported and
  // good:total passes.
  registry.Register(Families({Counter("1bad", {User("x")}), Counter("good:total", {User("y")})}));
  auto result = registry.Gather();
  EXPECT_THAT(Series(result), ElementsAre("good:total{username=y,} 1"));
  EXPECT_THAT(result.errors, ElementsAre("collected metric \"1bad\" { label:<name:\"username\" "
                                         "value:\"x\" > counter:<value:1 > } has an invalid "
                                         "metric name"));
}

TEST(Registry, TheFirstFamilyWithSamplesSetsHelpAndType) {
  Registry registry;
  // The first entry differs in both help and type but has no samples, so it sets neither. The
  // second entry then fixes "first" and counter, and the sample for y is rejected because its help
  // is "second", which accounts for the single error.
  registry.Register(Families({{"a_total", "empty", MetricType::Gauge, {}},
                              Counter("a_total", {User("x")}, "first"),
                              Counter("a_total", {User("y")}, "second")}));
  auto result = registry.Gather();
  ASSERT_EQ(result.families.size(), 1u);
  EXPECT_EQ(result.families[0].help, "first");
  EXPECT_EQ(result.families[0].type, MetricType::Counter);
  EXPECT_EQ(result.errors.size(), 1u);
}

// Families are sorted by name but errors are not: the z_total problem comes from the first
// collector and stays ahead of the a_total duplicate from the second.
TEST(Registry, ReportsErrorsInCollectionOrder) {
  Registry registry;
  registry.Register(
      Families({Counter("z_total", {User("\xfe")}), Counter("a_total", {User("a")})}));
  registry.Register(Families({Counter("a_total", {User("a")})}));
  auto result = registry.Gather();
  ASSERT_EQ(result.errors.size(), 2u);
  EXPECT_THAT(result.errors[0], ::testing::HasSubstr("z_total"));
  EXPECT_THAT(result.errors[1], ::testing::HasSubstr("was collected before"));
}

// Random label values over a small alphabet with NUL bytes and long shared prefixes,
// against a plain label-by-label comparison: order, and duplicates left out.
TEST(Registry, SortsAndDeduplicatesLikeAPlainComparison) {
  // The fixed seed gives the same samples on every run, so a failure can be repeated.
  std::mt19937 random(7);
  // The length is passed because the text starts with a NUL byte; without it the string would end
  // there and be empty.
  const std::string alphabet("\0\1ab", 4);
  // About one value in three starts with twenty p characters, and zero to three letters follow.
  // Values that share the prefix differ only after byte 20, so a comparison that looked at the
  // first few bytes alone would get them wrong, as would one that stopped at NUL.
  auto value = [&] {
    std::string text = random() % 3 == 0 ? std::string(20, 'p') : "";
    for (std::size_t n = random() % 4; n > 0; --n) text += alphabet[random() % alphabet.size()];
    return text;
  };
  std::vector<Sample> samples;
  for (int i = 0; i < 3000; ++i) {
    // Label b is given before a, so Gather has to reorder them. The index as value tells later
    // which of several equal samples was kept.
    samples.push_back({{{"b", value()}, {"a", value()}}, static_cast<double>(i)});
  }

  Registry registry;
  registry.Register(Families({Counter("x_total", samples)}));
  auto result = registry.Gather();

  // Expected: labels by name, then a stable sort by values, keeping the first of equals.
  for (auto& sample : samples) std::swap(sample.labels[0], sample.labels[1]);
  // Stability keeps equal samples in ascending index, so the first of each run is the one
  // collected first. std::string compares the full length as unsigned bytes, NUL included.
  std::stable_sort(samples.begin(), samples.end(), [](const Sample& x, const Sample& y) {
    return std::tie(x.labels[0].value, x.labels[1].value) <
           std::tie(y.labels[0].value, y.labels[1].value);
  });
  std::vector<Sample> expected;
  for (const auto& sample : samples) {
    // Equal samples are next to each other after the sort, so looking at the last one kept is
    // enough.
    if (!expected.empty() && expected.back().labels[0].value == sample.labels[0].value &&
        expected.back().labels[1].value == sample.labels[1].value) {
      continue;
    }
    expected.push_back(sample);
  }
  ASSERT_EQ(result.families.size(), 1u);
  const auto& got = result.families[0].samples;
  ASSERT_EQ(got.size(), expected.size());
  // Each sample left out must have produced exactly one message, so none disappears silently.
  EXPECT_EQ(result.errors.size(), samples.size() - expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].labels[0].name, "a");
    ASSERT_EQ(got[i].labels[0].value, expected[i].labels[0].value) << i;
    ASSERT_EQ(got[i].labels[1].value, expected[i].labels[1].value) << i;
    ASSERT_EQ(got[i].value, expected[i].value) << i;
  }
}

// Four threads gather 50 times each while the first of them also registers. Every result has to be
// complete in itself: no errors, and a_total present from the start.
TEST(Registry, GathersConcurrentlyWithRegistration) {
  Registry registry;
  registry.Register(Families({Counter("a_total", {User("alice")})}));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run; the registry is
    // shared by reference.
    threads.emplace_back([&registry, t] {
      for (int i = 0; i < 50; ++i) {
        // The names b0 to b49 are all different, so no duplicates arise, and they sort after
        // a_total, which therefore stays at index 0 in every result.
        if (t == 0) registry.Register(Families({Counter("b" + std::to_string(i), {User("x")})}));
        auto result = registry.Gather();
        EXPECT_THAT(result.errors, IsEmpty());
        EXPECT_EQ(result.families.at(0).name, "a_total");
      }
    });
  }
  // All threads must end before the final count, and a std::thread destroyed while still joinable
  // would terminate the program.
  for (auto& thread : threads) thread.join();
  // a_total plus the 50 families added by the one registering thread.
  EXPECT_EQ(registry.Gather().families.size(), 51u);
}

TEST(JoinErrors, CountsAndListsTheProblems) {
  // There is no line feed after the last problem; the error reply checked in the handler tests
  // does end with one.
  EXPECT_EQ(JoinErrors({"first", "second"}), "2 error(s) occurred:\n* first\n* second");
}

}  // namespace
}  // namespace vigilon::exposition
