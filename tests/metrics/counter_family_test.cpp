/*
 * Counts label values into a CounterFamily and reads the counts back, both directly and through
 * what a scrape collects. The tests need children to stay distinct whatever bytes their values
 * hold, to keep their counts as the table grows, and to be collected in sorted order. The last
 * test collects while a second thread is still counting.
 */
#include "metrics/counter_family.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vigilon::metrics {
namespace {

// Values are passed in this order, user name first, while collected samples put ip_address first.
CounterFamily UserAddressFamily() {
  return CounterFamily("test_total", "Test help", {"username", "ip_address"});
}

TEST(CounterFamily, ChildrenAreCreatedOnFirstIncrementAndCountUp) {
  CounterFamily family = UserAddressFamily();
  EXPECT_EQ(family.ChildCount(), 0u);
  for (int i = 0; i < 3; ++i) family.Increment({"alice", "10.0.0.5"});
  family.Increment({"alice", "10.0.0.6"});
  EXPECT_EQ(family.Value({"alice", "10.0.0.5"}), 3u);
  EXPECT_EQ(family.Value({"alice", "10.0.0.6"}), 1u);
  // Reading a child that was never counted gives 0 and must not create it, so ChildCount below
  // stays at 2.
  EXPECT_EQ(family.Value({"bob", "10.0.0.5"}), 0u);
  EXPECT_EQ(family.ChildCount(), 2u);
}

TEST(CounterFamily, LabelValuesNeverRunTogether) {
  // "ab"+"c" and "a"+"bc" are different children, whatever bytes the values hold.
  CounterFamily family = UserAddressFamily();
  family.Increment({"ab", "c"});
  family.Increment({"a", "bc"});
  // The explicit length keeps the NUL byte in the value; a view of the bare literal would end
  // after "a".
  family.Increment({std::string_view("a\0", 2), "b"});
  family.Increment({"", ""});
  EXPECT_EQ(family.ChildCount(), 4u);
  EXPECT_EQ(family.Value({"", ""}), 1u);
}

TEST(CounterFamily, InvalidUtf8IsRepairedAndStillCounted) {
  CounterFamily family = UserAddressFamily();
  // Neither 0xFF nor 0xFE can occur in UTF-8. Each is replaced by U+FFFD, so both spellings land
  // in one child with count 2.
  family.Increment({"ad\xFFmin", "203.0.113.9"});
  family.Increment({"ad\xFEmin", "203.0.113.9"});
  EXPECT_EQ(family.Value({"ad\xEF\xBF\xBDmin", "203.0.113.9"}), 2u);
}

// Enough children to grow the table many times over; every child keeps its own count,
// and amounts added at once (as a restore would) count like increments.
TEST(CounterFamily, ManyChildrenKeepTheirCounts) {
  CounterFamily family = UserAddressFamily();
  constexpr int kChildren = 70000;
  // One from the first loop, one more for even i, five more for multiples of 3: i = 0 gives 7, 1
  // gives 1, 2 gives 2, 3 gives 6.
  auto expected = [](int i) { return 1u + (i % 2 == 0) + 5u * (i % 3 == 0); };
  for (int i = 0; i < kChildren; ++i) family.Increment({"u" + std::to_string(i), "10.0.0.1"});
  for (int i = 0; i < kChildren; i += 2) family.Increment({"u" + std::to_string(i), "10.0.0.1"});
  for (int i = 0; i < kChildren; i += 3) {
    const std::string user = "u" + std::to_string(i);
    family.Add(std::vector<std::string_view>{user, "10.0.0.1"}, 5);
  }
  EXPECT_EQ(family.ChildCount(), static_cast<std::size_t>(kChildren));
  std::size_t seen = 0;
  family.ForEachChild([&](std::span<const std::string_view> values, std::uint64_t count) {
    // A failed ASSERT leaves only this lambda, for this child; seen then falls short as well.
    ASSERT_EQ(values.size(), 2u);
    ASSERT_EQ(values[1], "10.0.0.1");
    const int i = std::stoi(std::string(values[0].substr(1)));
    ASSERT_EQ(count, expected(i)) << values[0];
    ++seen;
  });
  EXPECT_EQ(seen, static_cast<std::size_t>(kChildren));
  EXPECT_EQ(family.Value({"u69999", "10.0.0.1"}), expected(69999));
  EXPECT_EQ(family.Value({"u70000", "10.0.0.1"}), 0u);
}

TEST(CounterFamily, CollectHandsOverEveryChildWithItsLabelsSortedByName) {
  CounterFamily family = UserAddressFamily();
  std::vector<exposition::MetricFamily> sink;
  family.Collect(sink);
  EXPECT_TRUE(sink.empty()) << "a family without children is left out";

  const std::string long_user(300, 'u');
  family.Increment({long_user, "2001:db8::7"});
  family.Increment({long_user, "2001:db8::7"});
  family.Collect(sink);
  ASSERT_EQ(sink.size(), 1u);
  EXPECT_EQ(sink[0].name, "test_total");
  EXPECT_EQ(sink[0].help, "Test help");
  EXPECT_EQ(sink[0].type, exposition::MetricType::Counter);
  // Stops the test before the null pointer would be dereferenced below.
  ASSERT_TRUE(sink[0].series);
  const auto samples = exposition::ToSamples(*sink[0].series);
  ASSERT_EQ(samples.size(), 1u);
  const auto& sample = samples[0];
  ASSERT_EQ(sample.labels.size(), 2u);
  EXPECT_EQ(sample.labels[0].name, "ip_address");
  EXPECT_EQ(sample.labels[0].value, "2001:db8::7");
  EXPECT_EQ(sample.labels[1].name, "username");
  EXPECT_EQ(sample.labels[1].value, long_user);
  EXPECT_EQ(sample.value, 2.0);
}

TEST(CounterFamily, CollectWhileCountingSeesConsistentChildren) {
  CounterFamily family("one_label_total", "help", {"username"});
  std::thread writer([&] {
    // 20000 increments over 500 values give each child exactly 40.
    for (int i = 0; i < 20000; ++i) family.Increment({std::to_string(i % 500)});
  });
  for (int i = 0; i < 50; ++i) {
    std::vector<exposition::MetricFamily> sink;
    family.Collect(sink);
    for (const auto& f : sink) {
      const auto samples = exposition::ToSamples(*f.series);
      for (std::size_t k = 0; k < samples.size(); ++k) {
        // A child must not show up in a scrape before its first increment is counted.
        ASSERT_GE(samples[k].value, 1.0);
        if (k > 0) {
          // Strictly less, so the order is sorted and no child appears twice. Values compare as
          // strings: "10" comes before "2".
          ASSERT_LT(samples[k - 1].labels[0].value, samples[k].labels[0].value);
        }
      }
    }
  }
  // The exact totals below hold only once the writer has finished.
  writer.join();
  EXPECT_EQ(family.ChildCount(), 500u);
  EXPECT_EQ(family.Value({"7"}), 40u);
}

}  // namespace
}  // namespace vigilon::metrics
