// Counter families hand their children to scrapes ready for writing. What a scrape then
// writes must be, byte for byte, what the same counts give when handed over as
// samples in no particular order and checked, sorted and encoded one by one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "exposition/encode.h"
#include "exposition/registry.h"
#include "exposition/static_collector.h"
#include "metrics/counter_family.h"

namespace vigilon::metrics {
namespace {

using exposition::Format;
using exposition::MetricFamily;
using exposition::Registry;

class FamiliesCollector : public exposition::Collector {
 public:
  explicit FamiliesCollector(std::vector<const CounterFamily*> families)
      : families_(std::move(families)) {}
  void Collect(std::vector<MetricFamily>& out) const override {
    for (const CounterFamily* family : families_) family->Collect(out);
  }

 private:
  std::vector<const CounterFamily*> families_;
};

// The children as samples, labels in the family's order, children shuffled.
MetricFamily AsSamples(const CounterFamily& family, std::mt19937& random) {
  MetricFamily out{family.name(), family.help(), exposition::MetricType::Counter, {}};
  family.ForEachChild([&](std::span<const std::string_view> values, std::uint64_t count) {
    exposition::Sample& sample = out.samples.emplace_back();
    for (std::size_t i = 0; i < values.size(); ++i) {
      sample.labels.push_back({family.label_names()[i], std::string(values[i])});
    }
    sample.value = static_cast<double>(count);
  });
  std::shuffle(out.samples.begin(), out.samples.end(), random);
  return out;
}

struct Scrapes {
  std::string direct;
  std::string samples;
  std::vector<std::string> direct_errors;
  std::vector<std::string> sample_errors;
};

Scrapes ScrapeBothWays(const std::vector<const CounterFamily*>& families, Format format) {
  std::mt19937 random(3);
  Registry direct;
  direct.Register(std::make_shared<FamiliesCollector>(families));
  std::vector<MetricFamily> as_samples;
  for (const CounterFamily* family : families) as_samples.push_back(AsSamples(*family, random));
  Registry samples;
  samples.Register(exposition::testing::Families(as_samples));
  auto direct_result = direct.Gather();
  auto sample_result = samples.Gather();
  return {Encode(direct_result.families, format), Encode(sample_result.families, format),
          direct_result.errors, sample_result.errors};
}

// Values over a small alphabet of bytes that order, escaping and UTF-8 repair care
// about, some with a long shared prefix.
std::string HostileValue(std::mt19937& random) {
  static const std::vector<std::string> pieces = {
      "a", "b", std::string(1, '\0'), "\"", "\\", "\n", "\xc3\xa9", "\xff", "1", "10."};
  std::string value = random() % 3 == 0 ? std::string(20, 'p') : "";
  for (std::size_t n = random() % 5; n > 0; --n) value += pieces[random() % pieces.size()];
  return value;
}

TEST(CounterFamilyExposition, EveryFormatWritesWhatTheSamplesGive) {
  CounterFamily pairs("vigilon_ssh_login_fail_total", "Failed \\ logins\n",
                      {"username", "ip_address"});
  CounterFamily users("vigilon_su_fail_total", "Failed su", {"username"});
  CounterFamily unlabelled("vigilon_up_total", "Unlabelled", {});
  std::mt19937 random(11);
  const Format formats[] = {Format::Text, Format::ProtoDelimited, Format::ProtoText,
                            Format::ProtoCompactText};
  // Rounds of counting with scrapes between them, so that later scrapes merge new
  // children into an order that earlier scrapes left.
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 1500; ++i) {
      pairs.Increment({HostileValue(random), HostileValue(random)});
      users.Increment({HostileValue(random)});
    }
    pairs.Add(std::vector<std::string_view>{"big", "count"}, 1'234'567);
    unlabelled.Increment({});
    for (Format format : formats) {
      const Scrapes scrapes = ScrapeBothWays({&pairs, &users, &unlabelled}, format);
      EXPECT_THAT(scrapes.direct_errors, ::testing::IsEmpty());
      ASSERT_EQ(scrapes.direct, scrapes.samples)
          << "round " << round << ", format " << static_cast<int>(format);
    }
  }
}

TEST(CounterFamilyExposition, FamiliesThatFailTheChecksGiveTheErrorsOfSamples) {
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"invalid metric name", "1bad_total", {"username"}},
      {"invalid label name", "a_total", {"user-name"}},
      {"reserved label name", "a_total", {"__username"}},
      {"repeated label name", "a_total", {"username", "username"}},
  };
  for (const auto& c : cases) {
    CounterFamily family(c.name, "h", c.labels);
    family.Increment({"alice", "10.0.0.1"});
    family.Increment({"bob", "10.0.0.2"});
    Scrapes scrapes = ScrapeBothWays({&family}, Format::Text);
    // Children come in no fixed order, and so do their errors.
    std::sort(scrapes.direct_errors.begin(), scrapes.direct_errors.end());
    std::sort(scrapes.sample_errors.begin(), scrapes.sample_errors.end());
    EXPECT_EQ(scrapes.direct_errors.size(), 2u) << c.what;
    EXPECT_EQ(scrapes.direct_errors, scrapes.sample_errors) << c.what;
    EXPECT_EQ(scrapes.direct, "") << c.what;
  }
}

TEST(CounterFamilyExposition, TheSameFamilyCollectedTwiceKeepsTheFirstAndReportsTheRest) {
  CounterFamily family("a_total", "h", {"username"});
  family.Increment({"bob"});
  family.Increment({"alice"});
  Registry registry;
  registry.Register(
      std::make_shared<FamiliesCollector>(std::vector<const CounterFamily*>{&family, &family}));
  auto result = registry.Gather();
  EXPECT_EQ(Encode(result.families, Format::Text),
            "# HELP a_total h\n# TYPE a_total counter\na_total{username=\"alice\"} 1\n"
            "a_total{username=\"bob\"} 1\n");
  EXPECT_THAT(result.errors,
              ::testing::Each(::testing::HasSubstr("was collected before with the same name")));
  EXPECT_EQ(result.errors.size(), 2u);
}

}  // namespace
}  // namespace vigilon::metrics
