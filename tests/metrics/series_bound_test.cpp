#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "exposition/series.h"
#include "metrics/counter_family.h"

namespace vigilon::metrics {
namespace {

using Counts = std::map<std::vector<std::string>, std::uint64_t>;

// The overflow series is listed like any other child, so comparisons and totals include it.
Counts CountsOf(const CounterFamily& family) {
  Counts counts;
  family.ForEachChild([&](std::span<const std::string_view> values, std::uint64_t count) {
    counts[std::vector<std::string>(values.begin(), values.end())] = count;
  });
  return counts;
}

// Used for the rule that a limit moves counts but never loses them: the sum must equal the number
// of increments.
std::uint64_t Total(const Counts& counts) {
  std::uint64_t total = 0;
  for (const auto& [values, count] : counts) total += count;
  return total;
}

// The overflow series has the same marker in every label, so a family with two labels needs it
// twice.
const std::vector<std::string> kOverflow = {"__overflow__", "__overflow__"};

// A family on a clock the test sets.
class BoundedSeries : public ::testing::Test {
 protected:
  std::int64_t now_ = 1000;
  CounterFamily family_{"test_total", "Test help", {"username", "ip_address"},
                        [this] { return now_; }};
};

TEST_F(BoundedSeries, AtTheLimitTheLightestSeriesMakeRoomAndTotalsStayRight) {
  family_.SetSeriesLimit(2);
  family_.Increment({"alice", "10.0.0.1"});
  family_.Increment({"alice", "10.0.0.1"});
  ++now_;
  family_.Increment({"bob", "10.0.0.1"});
  ++now_;
  for (int i = 0; i < 3; ++i) family_.Increment({"carol", "10.0.0.1"});  // bob makes room
  family_.Increment({"dave", "10.0.0.2"});   // alice is lighter than carol now
  family_.Increment({"alice", "10.0.0.1"});  // starts again, and dave makes room
  EXPECT_EQ(CountsOf(family_),
            (Counts{{{"alice", "10.0.0.1"}, 1}, {{"carol", "10.0.0.1"}, 3}, {kOverflow, 4}}));
  EXPECT_EQ(family_.overflowed(), 4u);
  EXPECT_EQ(Total(CountsOf(family_)), 8u);
  // The overflow series takes no place of its own: still two others at most.
  family_.Increment({"erin", "10.0.0.3"});
  EXPECT_LE(family_.ChildCount(), 3u);
  EXPECT_EQ(Total(CountsOf(family_)), 9u);
}

TEST_F(BoundedSeries, AmongEquallyLightSeriesTheLongestIdleGoFirst) {
  family_.SetSeriesLimit(3);
  for (const char* user : {"alice", "bob", "carol"}) {
    family_.Increment({user, "10.0.0.1"});
    ++now_;
  }
  family_.Increment({"alice", "10.0.0.1"});
  family_.Increment({"alice", "10.0.0.1"});
  family_.Increment({"carol", "10.0.0.1"});  // bob, then carol, idle longest
  ++now_;
  family_.Increment({"dave", "10.0.0.2"});
  EXPECT_EQ(CountsOf(family_), (Counts{{{"alice", "10.0.0.1"}, 3},
                                       {{"carol", "10.0.0.1"}, 2},
                                       {{"dave", "10.0.0.2"}, 1},
                                       {kOverflow, 1}}));
}

// One address sends junk user names until the family is full: its user names fold
// into one series of that address, which counts its later ones too, and a new address
// still gets a series of its own.
TEST_F(BoundedSeries, UserNamesFoldBeforeAddressesGiveWay) {
  family_.SetSeriesLimit(16, "username");
  family_.Increment({"alice", "10.0.0.5"});
  family_.Increment({"bob", "10.0.0.5"});
  for (int i = 0; i < 100; ++i) family_.Increment({"junk" + std::to_string(i), "203.0.113.9"});
  for (int i = 0; i < 24; ++i) family_.Increment({"root", "198.51.100.4"});
  EXPECT_EQ(CountsOf(family_), (Counts{{{"alice", "10.0.0.5"}, 1},
                                       {{"bob", "10.0.0.5"}, 1},
                                       {{"__overflow__", "203.0.113.9"}, 100},
                                       {{"root", "198.51.100.4"}, 24}}));
  EXPECT_EQ(family_.overflowed(), 100u);
}

// Many addresses with one try each fill the family: the lightest make room, and an
// address that keeps trying stays.
TEST_F(BoundedSeries, UnderPressureTheHeaviestAddressesStayVisible) {
  family_.SetSeriesLimit(64, "username");
  for (int i = 0; i < 24; ++i) {
    family_.Increment({"root", "198.51.100.4"});
    for (int k = 0; k < 50; ++k) {
      family_.Increment({"admin", "10.1." + std::to_string(i) + "." + std::to_string(k)});
    }
    ++now_;
  }
  EXPECT_EQ(family_.Value({"root", "198.51.100.4"}), 24u);
  EXPECT_LE(family_.ChildCount(), 65u);
  EXPECT_EQ(Total(CountsOf(family_)), 24u * 51u);
}

// Room made in the middle of a batch replaces the table the rest of the batch counts in.
TEST_F(BoundedSeries, ABatchThatMakesRoomCountsEveryIncrementOnce) {
  family_.SetSeriesLimit(64, "username");
  for (int i = 0; i < 1000; ++i) {
    const std::string user = "u" + std::to_string(i);
    const std::string address = "10.0." + std::to_string(i % 300) + ".1";
    const std::array<std::string_view, 2> values = {user, address};
    family_.IncrementLater(values);
    const std::array<std::string_view, 2> steady = {"root", "198.51.100.4"};
    family_.IncrementLater(steady);
  }
  family_.Flush();
  EXPECT_EQ(Total(CountsOf(family_)), 2000u);
  EXPECT_EQ(family_.Value({"root", "198.51.100.4"}), 1000u);
  EXPECT_LE(family_.ChildCount(), 65u);
}

TEST(SeriesBound, LimitsAndWhatTheyKeep) {
  const struct {
    const char* name;
    std::size_t limit;
    std::size_t before_limit;  // distinct series counted before the limit is set
    std::size_t after_limit;   // distinct new series counted after
    std::size_t children;
    std::uint64_t overflowed;
  } cases[] = {
      {"no limit", 0, 10, 1000, 1010, 0},
      {"limit never reached", 100, 0, 100, 100, 0},
      {"limit reached", 100, 0, 150, 91, 60},  // room made 5 times, 12 series each
      {"limit below the series there already", 5, 10, 3, 6, 8},
      {"limit of one", 1, 0, 4, 2, 3},
  };
  for (const auto& c : cases) {
    CounterFamily family("test_total", "Test help", {"username"});
    std::size_t next = 0;
    for (std::size_t i = 0; i < c.before_limit; ++i) family.Increment({std::to_string(next++)});
    family.SetSeriesLimit(c.limit);
    for (std::size_t i = 0; i < c.after_limit; ++i) family.Increment({std::to_string(next++)});
    EXPECT_EQ(family.ChildCount(), c.children) << c.name;
    EXPECT_EQ(family.overflowed(), c.overflowed) << c.name;
    EXPECT_EQ(family.Value({"__overflow__"}), c.overflowed) << c.name;
    EXPECT_EQ(Total(CountsOf(family)), c.before_limit + c.after_limit) << c.name;
    if (c.after_limit > 0) {
      // Equally light, equally idle: the newest stays.
      EXPECT_EQ(family.Value({std::to_string(next - 1)}), 1u) << c.name;
    }
  }
}

TEST(SeriesBound, RestoredCountsRecreateTheOverflowSeriesWithoutTakingAPlace) {
  // What a saved family gives back, overflow series first, at the limit of two.
  CounterFamily family("test_total", "Test help", {"username", "ip_address"});
  family.SetSeriesLimit(2);
  const std::array<std::string_view, 2> overflow = {"__overflow__", "__overflow__"};
  const std::array<std::string_view, 2> alice = {"alice", "10.0.0.1"};
  const std::array<std::string_view, 2> bob = {"bob", "10.0.0.1"};
  family.Add(overflow, 40);
  family.Add(alice, 7);
  family.Add(bob, 3);
  EXPECT_EQ(family.overflowed(), 0u);
  family.Increment({"carol", "10.0.0.1"});  // bob, the lighter, makes room
  EXPECT_EQ(CountsOf(family),
            (Counts{{{"alice", "10.0.0.1"}, 7}, {{"carol", "10.0.0.1"}, 1}, {kOverflow, 43}}));
  EXPECT_EQ(family.overflowed(), 3u);
}

// A family on a clock the test sets.
class IdleSeries : public ::testing::Test {
 protected:
  // Declared before family_, whose clock reads it, so it is set by the time the family is built.
  std::int64_t now_ = 1000;
  CounterFamily family_{"test_total", "Test help", {"username"}, [this] { return now_; }};
};

TEST_F(IdleSeries, SeriesNotIncrementedForTheTtlAreDroppedAndMayComeBack) {
  family_.SetSeriesTtl(100);
  family_.Increment({"alice"});
  family_.Increment({"bob"});
  now_ += 60;
  family_.Increment({"alice"});
  now_ += 39;
  EXPECT_EQ(family_.DropIdle(), 0u);  // bob was incremented 99 ago
  now_ += 1;
  // At 1100 bob has been idle for exactly 100, which is enough to be dropped, while alice's
  // increment at 1060 is only 40 old. At 1160 alice reaches 100 as well.
  EXPECT_EQ(family_.DropIdle(), 1u);
  EXPECT_EQ(CountsOf(family_), (Counts{{{"alice"}, 2}}));
  now_ += 60;
  EXPECT_EQ(family_.DropIdle(), 1u);
  EXPECT_EQ(family_.ChildCount(), 0u);
  EXPECT_EQ(family_.dropped(), 2u);
  // A series that comes back starts again at 1; its earlier count is gone.
  family_.Increment({"bob"});
  EXPECT_EQ(CountsOf(family_), (Counts{{{"bob"}, 1}}));
}

TEST_F(IdleSeries, TheOverflowSeriesStaysAndDroppingMakesRoomUnderTheLimit) {
  family_.SetSeriesLimit(1);
  family_.SetSeriesTtl(10);
  family_.Increment({"alice"});
  family_.Increment({"bob"});  // over the limit
  now_ += 10;
  EXPECT_EQ(family_.DropIdle(), 1u);
  family_.Increment({"carol"});
  family_.Increment({"dave"});
  EXPECT_EQ(CountsOf(family_), (Counts{{{"__overflow__"}, 2}, {{"dave"}, 1}}));
}

TEST_F(IdleSeries, NothingIsDroppedWithoutTtlAndSeriesThereAlreadyStartTheirTtlWhenItIsSet) {
  family_.Increment({"alice"});
  now_ += 1'000'000;
  EXPECT_EQ(family_.DropIdle(), 0u);
  // Idle time starts here and not at the last increment; otherwise the million units before would
  // get alice dropped at the next DropIdle.
  family_.SetSeriesTtl(100);
  now_ += 99;
  EXPECT_EQ(family_.DropIdle(), 0u);
  now_ += 1;
  EXPECT_EQ(family_.DropIdle(), 1u);
}

TEST_F(IdleSeries, AScrapeKeepsReadingWhatItCollectedWhileSeriesAreDropped) {
  family_.SetSeriesTtl(10);
  family_.Increment({"alice"});
  family_.Increment({"bob"});
  std::vector<exposition::MetricFamily> sink;
  family_.Collect(sink);
  now_ += 10;
  // Keeps bob fresh, so that alice is the one series dropped after the scrape was collected.
  family_.Increment({"bob"});
  ASSERT_EQ(family_.DropIdle(), 1u);
  ASSERT_EQ(sink.size(), 1u);
  // Converted only after the drop, on purpose: what Collect handed over must still hold alice.
  const auto samples = exposition::ToSamples(*sink[0].series);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].labels[0].value, "alice");
  EXPECT_EQ(samples[1].labels[0].value, "bob");
}

// Counting, dropping and scraping at once: no count of a series that stays is lost,
// and every scrape is sorted and whole (run it with sanitizers to see more).
TEST(SeriesBound, DroppingWhileScrapingAndCountingKeepsScrapesWhole) {
  std::atomic<std::int64_t> now{0};
  CounterFamily family("test_total", "Test help", {"username"}, [&now] { return now.load(); });
  family.SetSeriesLimit(300);
  family.SetSeriesTtl(2);
  std::atomic<bool> done{false};
  std::thread scraper([&] {
    while (!done.load()) {
      std::vector<exposition::MetricFamily> sink;
      family.Collect(sink);
      for (const auto& f : sink) {
        const auto samples = exposition::ToSamples(*f.series);
        for (std::size_t k = 1; k < samples.size(); ++k) {
          ASSERT_LT(samples[k - 1].labels[0].value, samples[k].labels[0].value);
        }
      }
    }
  });
  for (int i = 0; i < 20000; ++i) {
    family.Increment({"steady"});
    family.Increment({std::to_string(i % 1000)});
    if (i % 100 == 0) {
      now.fetch_add(1);
      family.DropIdle();
    }
  }
  done.store(true);
  scraper.join();
  EXPECT_EQ(family.Value({"steady"}), 20000u);
  EXPECT_GT(family.dropped(), 0u);
  EXPECT_LE(family.ChildCount(), 301u);
}

}  // namespace
}  // namespace vigilon::metrics
