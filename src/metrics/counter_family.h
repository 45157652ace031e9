// A labelled counter family: one child counter per distinct list of label values,
// created on its first increment.
//
// A family can be bounded, so that label values chosen by others cannot make it grow
// without end:
// - at its limit of series, an increment that would create a new one first makes room
//   for it, an eighth of the limit at once: the values of one label (the user name)
//   are folded first, group by group, the groups with the most series first, where a
//   group is the series that share every other label value (an address); each group
//   becomes one series whose folded label is "__overflow__", which counts on for the
//   group's new values too. When that is not enough, the lightest series go (among
//   equals the longest idle, then the oldest) into the overflow series, whose every
//   label value is "__overflow__". So a flood of junk values takes little room, heavy
//   series stay visible, and the family's total stays right; the overflow series does
//   not count against the limit;
// - with a time to live, DropIdle removes the series not incremented for that long
//   (never the overflow series).
// Below the limit nothing of this happens.
//
// Counting and scraping never wait for each other: writers take a lock of their own
// to find or add a child, and a scrape reads the children without one (see
// ChildTable). A scrape also finds the children already in exposition order, but for
// those added since the previous scrape, which it sorts and merges in. Dropping series
// copies the others into a new generation of children; a scrape keeps the generation
// it started with alive until it is done.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exposition/model.h"
#include "metrics/child_table.h"

namespace vigilon::metrics {

// The label value of every label of the overflow series.
inline constexpr std::string_view kOverflowValue = "__overflow__";

// Families owned by a shared_ptr stay alive while a scrape still holds series collected
// from them; others must outlive those series.
class CounterFamily : public std::enable_shared_from_this<CounterFamily> {
 public:
  // Nanoseconds on a clock that never goes back, for the age of series.
  using Clock = std::function<std::int64_t()>;
  static std::int64_t SteadyNanoseconds();

  CounterFamily(std::string name, std::string help, std::vector<std::string> label_names,
                Clock clock = SteadyNanoseconds);

  const std::string& name() const { return name_; }
  std::string help() const;
  // Replaces the help text; from any thread (scrapes see the old or the new one).
  void SetHelp(std::string help);
  const std::vector<std::string>& label_names() const { return label_names_; }

  // Adds 1 to the child with these label values, one per label name, in order.
  // Values that are not valid UTF-8 have each invalid byte replaced by U+FFFD.
  void Increment(std::initializer_list<std::string_view> label_values) { Add(label_values, 1); }
  // Adds amount to that child, as Increment does 1 (a restored count, say).
  void Add(std::span<const std::string_view> label_values, std::uint64_t amount);

  // Increments waiting to be applied together: the packed keys one after the other, and
  // where each ends. Room for keys, not the keys: it is kept from batch to batch, and
  // only ends says how much of it holds keys.
  struct Waiting {
    std::string keys;
    std::vector<std::size_t> ends;
    std::vector<std::uint64_t> hashes;  // room for Apply
  };
  // Adds 1 as Increment does, but only when the increments waiting are applied (Flush,
  // or Apply of what TakeWaiting handed over): then together, in the order they came,
  // which lets the memory of all their children be fetched at once instead of one child
  // after the other. IncrementLater, TakeWaiting and Flush are for one thread at a time,
  // the one that counts.
  void IncrementLater(std::span<const std::string_view> label_values);
  void Flush() { Apply(waiting_); }
  // Swaps the increments waiting with `into`, which must hold none.
  void TakeWaiting(Waiting& into) { std::swap(into, waiting_); }
  // Applies and removes the increments in `waiting`; from any thread.
  void Apply(Waiting& waiting);

  // At most max_series series, not counting the overflow series; 0 for no limit.
  // fold_first names the label folded first when room is made (empty: none). Series
  // beyond the limit that exist already are brought under it as room is made.
  void SetSeriesLimit(std::size_t max_series, std::string_view fold_first = {});
  // Series not incremented for ttl nanoseconds are idle; 0 for never. Series that
  // exist already count as incremented now.
  void SetSeriesTtl(std::int64_t ttl);
  // Removes the idle series; returns how many.
  std::size_t DropIdle();

  // Increments counted in the overflow series or a folded group's series (those folded
  // into it included), since the family was made.
  std::uint64_t overflowed() const { return overflowed_.load(std::memory_order_relaxed); }
  // Series removed by DropIdle, since the family was made.
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  // Current value of a child; 0 when it does not exist.
  std::uint64_t Value(std::initializer_list<std::string_view> label_values) const;
  std::size_t ChildCount() const { return published_.load()->children.size(); }

  // Calls visit(label values in label-name order, count) for every child, in no fixed
  // order, while counting goes on.
  void ForEachChild(
      const std::function<void(std::span<const std::string_view>, std::uint64_t)>& visit) const;

  // Appends the family, with its children as exposition::OrderedSeries; nothing when it
  // has no children. The series refer to this family, which must outlive them.
  void Collect(std::vector<exposition::MetricFamily>& sink) const;

 private:
  class Series;
  // A child and the first bytes of its order key (see Before).
  struct OrderEntry {
    std::uint64_t prefix_high;
    std::uint64_t prefix_low;
    const ChildTable::Child* child;
  };
  using Order = std::vector<OrderEntry>;
  // The children, and the first of them in exposition order as the last scrape left
  // them.
  struct Generation {
    ChildTable children;
    std::mutex order_mu;  // serializes updates of order
    std::shared_ptr<const Order> order;
  };

  // Children are keyed by their label values packed in label-name order, each value
  // preceded by its length, so the packing is unambiguous. Writes the key into `room`
  // from `at` on, making room when there is too little (room's size is room, not what
  // it holds), and returns where the key ends.
  std::size_t PackKey(std::span<const std::string_view> label_values, std::string& room,
                      std::size_t at) const;
  std::string PackedKey(std::span<const std::string_view> label_values) const;
  void UnpackKey(std::string_view key, std::string_view* values) const;
  // Add of a packed key whose hash in the live generation is known; with write_mu_
  // held. May replace the live generation (see MakeRoom).
  void AddPacked(std::string_view key, std::uint64_t hash, std::uint64_t amount);
  // The key of the series the group of `key` folds into: its value of the folded label
  // replaced by kOverflowValue.
  std::string GroupKey(std::string_view key) const;
  OrderEntry EntryFor(const ChildTable::Child& child) const;
  bool Before(const OrderEntry& a, const OrderEntry& b) const;
  // The first n children of a generation in exposition order.
  std::shared_ptr<const Order> OrderOf(Generation& generation, std::size_t n) const;
  bool IsIdle(const ChildTable::Child& child, std::int64_t now) const;
  // Folds and evicts series (see above) until at most `series` remain besides the
  // overflow series.
  void MakeRoom(std::size_t series);
  // What becomes of a child of the live generation in the next one.
  enum class Fate : std::uint8_t { kKeep, kDrop, kToOverflow, kToGroup };
  // Replaces the live generation by one made of its children by their fates (indexed
  // as the children). Scrapes still reading the current generation keep it alive.
  void Regenerate(const std::vector<Fate>& fates);

  std::string name_;
  mutable std::mutex help_mu_;
  std::string help_;  // guarded by help_mu_
  std::vector<std::string> label_names_;
  std::vector<std::string> sorted_label_names_;
  std::vector<std::size_t> key_labels_;  // the label each packed value belongs to

  std::string overflow_key_;  // the packed key of the overflow series
  const Clock clock_;

  mutable std::mutex write_mu_;       // serializes writers of live_ and the fields below
  std::shared_ptr<Generation> live_;  // the writers' generation
  std::size_t max_series_ = 0;
  static constexpr std::size_t kNoFold = static_cast<std::size_t>(-1);
  std::size_t fold_position_ = kNoFold;  // of the folded label among the packed values
  std::int64_t ttl_ = 0;
  bool has_overflow_ = false;
  bool has_groups_ = false;  // room has been made by folding a group
  std::atomic<std::uint64_t> overflowed_{0};
  Waiting waiting_;  // for the counting thread only
  std::atomic<std::uint64_t> dropped_{0};

  // The readers' generation: live_, stored after it is replaced.
  std::atomic<std::shared_ptr<Generation>> published_;
};

}  // namespace vigilon::metrics
