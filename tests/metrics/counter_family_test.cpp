#include "metrics/counter_family.h"

#include <gtest/gtest.h>

#include <thread>

namespace vigilon::metrics {
namespace {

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
  EXPECT_EQ(family.Value({"bob", "10.0.0.5"}), 0u);
  EXPECT_EQ(family.ChildCount(), 2u);
}

TEST(CounterFamily, LabelValuesNeverRunTogether) {
  // "ab"+"c" and "a"+"bc" are different children, whatever bytes the values hold.
  CounterFamily family = UserAddressFamily();
  family.Increment({"ab", "c"});
  family.Increment({"a", "bc"});
  family.Increment({std::string_view("a\0", 2), "b"});
  family.Increment({"", ""});
  EXPECT_EQ(family.ChildCount(), 4u);
  EXPECT_EQ(family.Value({"", ""}), 1u);
}

TEST(CounterFamily, InvalidUtf8IsRepairedAndStillCounted) {
  CounterFamily family = UserAddressFamily();
  family.Increment({"ad\xFFmin", "203.0.113.9"});
  family.Increment({"ad\xFEmin", "203.0.113.9"});
  EXPECT_EQ(family.Value({"ad\xEF\xBF\xBDmin", "203.0.113.9"}), 2u);
}

TEST(CounterFamily, CollectHandsOverEveryChildWithItsLabels) {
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
  ASSERT_EQ(sink[0].samples.size(), 1u);
  const auto& sample = sink[0].samples[0];
  ASSERT_EQ(sample.labels.size(), 2u);
  EXPECT_EQ(sample.labels[0].name, "username");
  EXPECT_EQ(sample.labels[0].value, long_user);
  EXPECT_EQ(sample.labels[1].name, "ip_address");
  EXPECT_EQ(sample.labels[1].value, "2001:db8::7");
  EXPECT_EQ(sample.value, 2.0);
}

TEST(CounterFamily, CollectWhileCountingSeesConsistentChildren) {
  CounterFamily family("one_label_total", "help", {"username"});
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) family.Increment({std::to_string(i % 500)});
  });
  for (int i = 0; i < 50; ++i) {
    std::vector<exposition::MetricFamily> sink;
    family.Collect(sink);
    for (const auto& f : sink) {
      for (const auto& s : f.samples) ASSERT_GE(s.value, 1.0);
    }
  }
  writer.join();
  EXPECT_EQ(family.ChildCount(), 500u);
  EXPECT_EQ(family.Value({"7"}), 40u);
}

}  // namespace
}  // namespace vigilon::metrics
