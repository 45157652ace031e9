/*
 * Drives a registry made by NewRegistry with members whose family names are fixed by the test.
 * CollectedNames runs one collection into a fresh sink and keeps just the names, so a test
 * compares a plain list that shows which members were asked and in which order.
 */
#include "exporter/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace vigilon::exporter {
namespace {

// A member that hands over one family per name it was given.
class FakeMember : public Metric {
 public:
  explicit FakeMember(std::vector<std::string> names) : names_(std::move(names)) {}
  void Collect(std::vector<exposition::MetricFamily>& sink) const override {
    for (const auto& name : names_)
      sink.push_back({name, "help", exposition::MetricType::Counter, {{{}, 1}}});
  }

 private:
  std::vector<std::string> names_;
};

std::vector<std::string> CollectedNames(const Registry& registry) {
  std::vector<exposition::MetricFamily> sink;
  registry.Collect(sink);
  std::vector<std::string> names;
  for (const auto& family : sink) names.push_back(family.name);
  return names;
}

TEST(Registry, EmptyRegistryCollectsNothing) {
  EXPECT_TRUE(CollectedNames(*NewRegistry()).empty());
}

TEST(Registry, MembersAreCollectedInRegistrationOrder) {
  auto registry = NewRegistry();
  // The names run against alphabetical order, so a registry that sorted its output would give
  // a_second, m_third, z_second and fail.
  registry->Register(
      std::make_shared<FakeMember>(std::vector<std::string>{"z_second", "a_second"}));
  registry->Register(std::make_shared<FakeMember>(std::vector<std::string>{"m_third"}));
  EXPECT_EQ(CollectedNames(*registry),
            (std::vector<std::string>{"z_second", "a_second", "m_third"}));
}

TEST(Registry, MemberAddedAfterGetMetricsIsSeenByTheNextCall) {
  auto registry = NewRegistry();
  registry->Register(std::make_shared<FakeMember>(std::vector<std::string>{"first"}));
  // The result taken here must stay at one member after the second Register, while a fresh call
  // sees two; a collection then reaches both.
  auto snapshot = registry->GetMetrics();
  registry->Register(std::make_shared<FakeMember>(std::vector<std::string>{"second"}));
  EXPECT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(registry->GetMetrics().size(), 2u);
  EXPECT_EQ(CollectedNames(*registry), (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace vigilon::exporter
