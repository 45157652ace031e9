/*
 * Keeps one count for each combination of label values, found by a key that packs the values in
 * label-name order. Writers pack the key, take write_mu_ and add to the live generation, one at a
 * time or as a batch. When a series limit or idle time calls for removal, Regenerate copies the
 * survivors into a new generation and publishes that. Collect and ForEachChild hold on to the
 * generation they loaded and read it without write_mu_, so a rebuild never pulls children from
 * under them. The sorted order for output is cached with each generation and extended as children
 * are added.
 */
#include "metrics/counter_family.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "common/utf8.h"

namespace vigilon::metrics {

namespace {

// A length is written in groups of seven bits, lowest first, the high bit set on all
// groups but the last.
std::size_t LengthBytes(std::size_t n) {
  // Starts at 1 because a length of 0 still takes a byte. 127 fits in one byte, 128 needs two and
  // 16384 three.
  std::size_t bytes = 1;
  for (; n >= 0x80; n >>= 7) ++bytes;
  return bytes;
}

char* WriteLength(char* out, std::size_t n) {
  // For 300 the loop writes AC (the low seven bits, 2C, with the high bit set) and leaves 2, so
  // the bytes are AC 02.
  for (; n >= 0x80; n >>= 7) *out++ = static_cast<char>((n & 0x7F) | 0x80);
  *out++ = static_cast<char>(n);
  return out;
}

// Writes `count` values, value_at(0) first, each after its length, into `room` from
// `at` on; returns where they end. Room is made once, for all of them.
template <class ValueAt>
std::size_t WritePacked(std::string& room, std::size_t at, std::size_t count,
                        const ValueAt& value_at) {
  // Sizes are added up first and the values copied in a second pass, so value_at must give the
  // same answer both times.
  std::size_t packed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    packed += LengthBytes(value_at(i).size()) + value_at(i).size();
  }
  // The string's size is used as capacity. With 120 bytes of room, 30 to write and at = 100, it
  // grows to 240, so repeated appends rarely reallocate. The end of the data is therefore the
  // returned offset, not room.size().
  if (room.size() - at < packed) room.resize(std::max(at + packed, 2 * room.size()));
  char* out = room.data() + at;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view value = value_at(i);
    out = WriteLength(out, value.size());
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!value.empty()) std::memcpy(out, value.data(), value.size());
    out += value.size();
  }
  return static_cast<std::size_t>(out - room.data());
}

// Leaves `at` on the first byte after the length. AC 02 gives 2C plus 2 << 7, that is 44 + 256 =
// 300. The input must come from WriteLength, as the loop ends only at a byte below 80 hex.
std::size_t ReadLength(const char*& at) {
  std::size_t n = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    n |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return n;
  }
}

// How many children ahead of the one being visited their memory is fetched.
constexpr std::size_t kPrefetchAhead = 8;

}  // namespace

// The children of one Collect: the first n of a generation in exposition order.
class CounterFamily::Series : public exposition::OrderedSeries {
 public:
  // The weak_from_this lock yields null for a family that no shared_ptr owns; such a family has to
  // outlive this object. A shared one is kept alive by owner_.
  Series(const CounterFamily& family, std::shared_ptr<const Generation> generation,
         std::shared_ptr<const Order> order)
      : family_(family),
        owner_(family.weak_from_this().lock()),
        generation_(std::move(generation)),
        order_(std::move(order)) {}

  const std::vector<std::string>& label_names() const override {
    return family_.sorted_label_names_;
  }
  std::size_t size() const override { return order_->size(); }

  // The array of values is reused for each child, and its views point into the child's key. A
  // visitor that wants to keep either beyond its call must copy it.
  void ForEach(exposition::SeriesVisitor& visitor) const override {
    std::vector<std::string_view> values(family_.label_names_.size());
    const Order& order = *order_;
    for (std::size_t i = 0; i < order.size(); ++i) {
      // Output order has nothing to do with the order of children in memory, so nearly each step
      // lands somewhere new; asking eight ahead hides part of that delay.
      if (i + kPrefetchAhead < order.size()) __builtin_prefetch(order[i + kPrefetchAhead].child);
      const ChildTable::Child& child = *order[i].child;
      family_.UnpackKey(child.key(), values.data());
      // The count is read at output time, so increments made after Collect can still show. A
      // double holds counts exactly up to 2^53.
      visitor.Series(values.data(),
                     static_cast<double>(child.count.load(std::memory_order_relaxed)));
    }
  }

 private:
  const CounterFamily& family_;
  std::shared_ptr<const CounterFamily> owner_;    // holds family_, when shared
  std::shared_ptr<const Generation> generation_;  // holds the children of order_
  std::shared_ptr<const Order> order_;
};

std::int64_t CounterFamily::SteadyNanoseconds() {
  timespec now{};
  // The coarse clock is cheap to read and exact to about a kernel tick, enough for judging
  // idleness. Being monotonic, it does not jump when the wall clock is set.
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

CounterFamily::CounterFamily(std::string name, std::string help,
                             std::vector<std::string> label_names, Clock clock)
    : name_(std::move(name)),
      help_(std::move(help)),
      label_names_(std::move(label_names)),
      key_labels_(label_names_.size()),
      clock_(std::move(clock)),
      live_(std::make_shared<Generation>()),
      published_(live_) {
  // key_labels_ maps a position in the key to an index in label_names_. Labels {"b", "a"} give {1,
  // 0}: the key starts with the value of "a", and sorted_label_names_ becomes {"a", "b"}.
  std::iota(key_labels_.begin(), key_labels_.end(), std::size_t{0});
  std::stable_sort(key_labels_.begin(), key_labels_.end(),
                   [&](std::size_t a, std::size_t b) { return label_names_[a] < label_names_[b]; });
  for (std::size_t label : key_labels_) sorted_label_names_.push_back(label_names_[label]);
  const std::vector<std::string_view> overflow(label_names_.size(), kOverflowValue);
  overflow_key_ = PackedKey(overflow);
}

std::string CounterFamily::help() const {
  std::lock_guard lock(help_mu_);
  return help_;
}

void CounterFamily::SetHelp(std::string help) {
  // The help text can change while a scrape copies it, so both sides take help_mu_; the name and
  // labels are set at construction and need no lock.
  std::lock_guard lock(help_mu_);
  help_ = std::move(help);
}

std::size_t CounterFamily::PackKey(std::span<const std::string_view> label_values,
                                   std::string& room, std::size_t at) const {
  // Values arrive in the order of label_names_ and are looked up in key order. A missing value
  // counts as empty, and surplus ones are ignored.
  auto value_in_key = [&](std::size_t i) {
    const std::size_t label = key_labels_[i];
    return label < label_values.size() ? label_values[label] : std::string_view();
  };
  bool valid = true;
  for (std::size_t i = 0; i < key_labels_.size() && valid; ++i)
    valid = IsValidUtf8(value_in_key(i));
  // Valid input, the usual case, is packed straight from the caller's views. If one value is
  // invalid, all are copied through ToValidUtf8, so different broken inputs may end up in the same
  // series.
  if (valid) return WritePacked(room, at, key_labels_.size(), value_in_key);
  std::vector<std::string> repaired;
  for (std::size_t i = 0; i < key_labels_.size(); ++i) {
    repaired.push_back(ToValidUtf8(value_in_key(i)));
  }
  return WritePacked(room, at, repaired.size(),
                     [&](std::size_t i) { return std::string_view(repaired[i]); });
}

std::string CounterFamily::PackedKey(std::span<const std::string_view> label_values) const {
  std::string key;
  // Cuts the string to the packed length, since WritePacked can leave it larger than its content.
  key.resize(PackKey(label_values, key, 0));
  return key;
}

// `values` must have room for one view per label. They come out in key order, not in that of
// label_names_, and stay valid as long as the key's memory does.
void CounterFamily::UnpackKey(std::string_view key, std::string_view* values) const {
  const char* at = key.data();
  for (std::size_t i = 0; i < key_labels_.size(); ++i) {
    const std::size_t n = ReadLength(at);
    values[i] = std::string_view(at, n);
    at += n;
  }
}

void CounterFamily::Add(std::span<const std::string_view> label_values, std::uint64_t amount) {
  // One buffer per thread, kept between calls, so that packing needs no allocation once it has
  // grown.
  thread_local std::string room;
  const std::string_view key(room.data(), PackKey(label_values, room, 0));
  std::lock_guard lock(write_mu_);
  // Hashed under the lock because each table has its own random seeds: a hash from a generation
  // replaced meanwhile would not fit this one.
  AddPacked(key, live_->children.Hash(key), amount);
}

void CounterFamily::IncrementLater(std::span<const std::string_view> label_values) {
  // Keys lie end to end in one buffer and ends[i] tells where key i stops: keys of 5 and 7 bytes
  // give the ends 5 and 12. No lock is taken, so this is for a single thread.
  const std::size_t at = waiting_.ends.empty() ? 0 : waiting_.ends.back();
  waiting_.ends.push_back(PackKey(label_values, waiting_.keys, at));
}

void CounterFamily::Apply(Waiting& waiting) {
  const std::size_t n = waiting.ends.size();
  if (n == 0) return;
  auto key = [&waiting](std::size_t i) {
    const std::size_t begin = i == 0 ? 0 : waiting.ends[i - 1];
    return std::string_view(waiting.keys).substr(begin, waiting.ends[i] - begin);
  };
  std::vector<std::uint64_t>& hashes = waiting.hashes;
  // Taken once for the whole batch, instead of once per increment as Add would.
  std::lock_guard lock(write_mu_);
  const ChildTable* children = &live_->children;
  // Each key's first slot, then the child in it, are asked for ahead of all the
  // increments, so that their cache misses overlap.
  hashes.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    hashes[i] = children->Hash(key(i));
    children->Prefetch(hashes[i], false);
  }
  // A second pass, because finding the child's address means reading the slot, which the first
  // pass has by now had time to bring into the cache.
  for (std::size_t i = 0; i < n; ++i) children->Prefetch(hashes[i], true);
  for (std::size_t i = 0; i < n; ++i) {
    // An earlier increment may have hit the limit and rebuilt the table. Comparing addresses
    // detects it, since the new generation is created while the old one still exists. Keys already
    // added are not hashed again.
    if (children != &live_->children) {  // room was made: a new table, new hashes
      children = &live_->children;
      for (std::size_t j = i; j < n; ++j) hashes[j] = children->Hash(key(j));
    }
    AddPacked(key(i), hashes[i], 1);
  }
  waiting.ends.clear();
}

// Needs write_mu_ held and a hash made by the live table. Without a limit it is a plain add; with
// one, it tries the series itself, then the group it was folded into, and creates a series last.
void CounterFamily::AddPacked(std::string_view key, std::uint64_t hash, std::uint64_t amount) {
  ChildTable::Child* child = nullptr;
  if (max_series_ == 0) {
    child = live_->children.Add(key, hash, amount);
  } else if (!(child = live_->children.AddExisting(key, hash, amount))) {
    const bool is_overflow = key == overflow_key_;
    // The new value of a folded group counts in the group's series.
    if (has_groups_ && !is_overflow && fold_position_ != kNoFold) {
      child = live_->children.AddExisting(GroupKey(key), amount);
      if (child) overflowed_.fetch_add(amount, std::memory_order_relaxed);
    }
    if (!child) {
      // The overflow series does not count towards the limit, so a family can show max_series_ + 1
      // series. Creating the overflow series itself never triggers a rebuild.
      if (!is_overflow && live_->children.size() - (has_overflow_ ? 1 : 0) >= max_series_) {
        // Frees an eighth of the limit, at least 1, because a rebuild copies the whole table. With
        // a limit of 1000 it goes down to 875, and 125 new series fit before the next one.
        MakeRoom(max_series_ - std::max<std::size_t>(1, max_series_ / 8));
        // Starts over with a fresh hash for the new table. The rebuild may also have just created
        // the group this key belongs to, in which case it is counted there.
        return AddPacked(key, live_->children.Hash(key), amount);
      }
      child = live_->children.Add(key, amount);
      has_overflow_ = has_overflow_ || is_overflow;
    }
  }
  // The clock is read only when something uses the time: idle dropping, or the choice between
  // equally small series in MakeRoom.
  if (ttl_ > 0 || max_series_ > 0) child->last_increment = clock_();
}

// Requires a fold position. Replaces that one value and keeps the others, so keys that differ in
// it alone share a group, and the key of a group maps to itself.
std::string CounterFamily::GroupKey(std::string_view key) const {
  std::vector<std::string_view> values(key_labels_.size());
  UnpackKey(key, values.data());
  values[fold_position_] = kOverflowValue;
  std::string group;
  group.resize(WritePacked(group, 0, values.size(), [&](std::size_t i) { return values[i]; }));
  return group;
}

void CounterFamily::SetSeriesLimit(std::size_t max_series, std::string_view fold_first) {
  std::lock_guard lock(write_mu_);
  max_series_ = max_series;
  fold_position_ = kNoFold;
  for (std::size_t i = 0; i < key_labels_.size(); ++i) {
    // Stored as a position in the sorted key, which is where GroupKey replaces the value. An
    // unknown or empty name leaves folding off.
    if (!fold_first.empty() && label_names_[key_labels_[i]] == fold_first) fold_position_ = i;
  }
  // Looked up afresh: without a limit AddPacked does not maintain the flag, so a series with the
  // overflow key may have appeared unnoticed.
  has_overflow_ = live_->children.Find(overflow_key_) != nullptr;
  if (max_series_ > 0) MakeRoom(max_series_);
}

void CounterFamily::SetSeriesTtl(std::int64_t ttl) {
  std::lock_guard lock(write_mu_);
  ttl_ = ttl;
  if (ttl_ <= 0) return;
  const std::int64_t now = clock_();
  ChildTable& children = live_->children;
  // Without a limit or a time to live, increments leave this field unset, and old series would
  // look idle at once. Their time to live starts now instead.
  for (std::size_t i = 0; i < children.size(); ++i) children.at(i).last_increment = now;
}

bool CounterFamily::IsIdle(const ChildTable::Child& child, std::int64_t now) const {
  // The overflow series is exempt, as it holds the counts of series already removed.
  return now - child.last_increment >= ttl_ && child.key() != overflow_key_;
}

// Dropped counts are not moved elsewhere: a series that comes back later starts from zero. With
// nothing idle the costly rebuild is skipped.
std::size_t CounterFamily::DropIdle() {
  std::lock_guard lock(write_mu_);
  if (ttl_ <= 0) return 0;
  const std::int64_t now = clock_();
  const ChildTable& children = live_->children;
  std::vector<Fate> fates(children.size(), Fate::kKeep);
  std::size_t idle = 0;
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (IsIdle(children.at(i), now)) {
      fates[i] = Fate::kDrop;
      ++idle;
    }
  }
  if (idle == 0) return 0;
  Regenerate(fates);
  dropped_.fetch_add(idle, std::memory_order_relaxed);
  return idle;
}

// Reduces the family to at most `series` series besides the overflow one. Groups are folded first,
// which loses one label; single series go to overflow only if that is not enough. With 1000
// present and 875 wanted, 125 must go: folding groups of 80 and 40 frees 79 + 39 = 118, and the 7
// lightest others follow.
void CounterFamily::MakeRoom(std::size_t series) {
  const ChildTable& children = live_->children;
  const std::size_t n = children.size();
  const std::size_t present = n - (has_overflow_ ? 1 : 0);
  if (present <= series) return;
  const std::size_t needed = present - series;
  std::vector<Fate> fates(n, Fate::kKeep);
  std::size_t made = 0;
  if (fold_position_ != kNoFold) {
    std::unordered_map<std::string, std::vector<std::uint32_t>> groups;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string_view key = children.at(i).key();
      if (key != overflow_key_) groups[GroupKey(key)].push_back(static_cast<std::uint32_t>(i));
    }
    std::vector<const std::vector<std::uint32_t>*> largest;
    for (const auto& [group, members] : groups) {
      // Folding a group of one would hide its value without freeing a place. A group's own series
      // is a member too, as its key maps to itself.
      if (members.size() > 1) largest.push_back(&members);
    }
    // Largest first, so that the fewest groups lose their detail.
    std::sort(largest.begin(), largest.end(),
              [](const auto* a, const auto* b) { return a->size() > b->size(); });
    for (const std::vector<std::uint32_t>* members : largest) {
      if (made >= needed) break;
      for (std::uint32_t i : *members) fates[i] = Fate::kToGroup;
      made += members->size() - 1;
    }
  }
  if (made < needed) {
    std::vector<std::uint32_t> candidates;
    for (std::size_t i = 0; i < n; ++i) {
      // Members of a group chosen above are no longer candidates: their places are already counted
      // in `made`.
      if (fates[i] == Fate::kKeep && children.at(i).key() != overflow_key_) {
        candidates.push_back(static_cast<std::uint32_t>(i));
      }
    }
    // Lightest first; among equals the longest idle, then the oldest.
    auto lighter = [&children](std::uint32_t a, std::uint32_t b) {
      const ChildTable::Child& x = children.at(a);
      const ChildTable::Child& y = children.at(b);
      const std::uint64_t cx = x.count.load(std::memory_order_relaxed);
      const std::uint64_t cy = y.count.load(std::memory_order_relaxed);
      if (cx != cy) return cx < cy;
      if (x.last_increment != y.last_increment) return x.last_increment < y.last_increment;
      return a < b;
    };
    const std::size_t evicted = std::min(needed - made, candidates.size());
    // Splits off the lightest without sorting them fully, since their order among themselves does
    // not matter. This takes linear time on average.
    std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(evicted),
                     candidates.end(), lighter);
    for (std::size_t k = 0; k < evicted; ++k) fates[candidates[k]] = Fate::kToOverflow;
  }
  Regenerate(fates);
}

// Needs write_mu_ held, which keeps counts still during the copy, and one fate per child. The old
// generation is left untouched and lives on while a reader holds it.
void CounterFamily::Regenerate(const std::vector<Fate>& fates) {
  const ChildTable& children = live_->children;
  auto next = std::make_shared<Generation>();
  std::uint64_t to_overflow = 0;
  bool any_to_overflow = false;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const ChildTable::Child& child = children.at(i);
    const std::uint64_t count = child.count.load(std::memory_order_relaxed);
    switch (fates[i]) {
      case Fate::kKeep:
        // last_increment is carried over, so a rebuild does not make a quiet series look recently
        // used.
        next->children.Add(child.key(), count)->last_increment = child.last_increment;
        break;
      case Fate::kDrop:
        break;
      case Fate::kToOverflow:
        to_overflow += count;
        any_to_overflow = true;
        break;
      case Fate::kToGroup: {
        const std::string group = GroupKey(child.key());
        // The first member creates the group's series and the rest add to it: counts 4, 2 and 1
        // become 7. Its last increment is the latest among the members.
        ChildTable::Child* folded = next->children.Add(group, count);
        folded->last_increment = std::max(folded->last_increment, child.last_increment);
        // The group's own series is not new to the fold; adding its count again would report those
        // increments twice.
        if (group != child.key()) overflowed_.fetch_add(count, std::memory_order_relaxed);
        has_groups_ = true;
        break;
      }
    }
  }
  if (any_to_overflow) {
    // Add rather than set, because an existing overflow series was copied in the loop above and
    // has to keep its count.
    next->children.Add(overflow_key_, to_overflow);
    has_overflow_ = true;
    overflowed_.fetch_add(to_overflow, std::memory_order_relaxed);
  }
  live_ = next;
  // Published last and as a whole: a reader loads either the old generation or the finished new
  // one, never a half-filled table.
  published_.store(std::move(next));
}

std::uint64_t CounterFamily::Value(std::initializer_list<std::string_view> label_values) const {
  const std::string key = PackedKey(std::span(label_values.begin(), label_values.size()));
  // The lookup walks the hash table, which may be rearranged by writers, so it needs their lock. A
  // series that does not exist reads as 0, the same as one with a zero count.
  std::lock_guard lock(write_mu_);
  const ChildTable::Child* child = live_->children.Find(key);
  return child ? child->count.load(std::memory_order_relaxed) : 0;
}

void CounterFamily::ForEachChild(
    const std::function<void(std::span<const std::string_view>, std::uint64_t)>& visit) const {
  std::vector<std::string_view> packed(label_names_.size());
  std::vector<std::string_view> values(label_names_.size());
  const std::shared_ptr<const Generation> generation = published_.load();
  const ChildTable& children = generation->children;
  // Fixed at the start: series created during the walk are not visited. No lock is held while
  // visit runs.
  const std::size_t n = children.size();
  for (std::size_t i = 0; i < n; ++i) {
    const ChildTable::Child& child = children.at(i);
    UnpackKey(child.key(), packed.data());
    // Turns key order back into the order of label_names_, which is what callers of Add use.
    for (std::size_t j = 0; j < key_labels_.size(); ++j) values[key_labels_[j]] = packed[j];
    visit(values, child.count.load(std::memory_order_relaxed));
  }
}

// Exposition order compares label values label by label as byte strings. So does
// comparing order keys as byte strings, where the order key is the values one after
// the other, each ended by 00 00, with a 00 byte inside a value written as 00 01. An
// entry holds the first sixteen bytes of the order key: most comparisons end there,
// without touching the child.
CounterFamily::OrderEntry CounterFamily::EntryFor(const ChildTable::Child& child) const {
  // Starts as zeros, so a short order key is padded. The values "ab" and "c" give 61 62 00 00 63
  // 00 00 and then nine zero bytes.
  unsigned char prefix[16] = {};
  std::size_t at = 0;
  auto put = [&](unsigned char byte) {
    if (at < sizeof prefix) prefix[at++] = byte;
  };
  const char* key = child.key().data();
  for (std::size_t i = 0; i < key_labels_.size() && at < sizeof prefix; ++i) {
    const std::size_t n = ReadLength(key);
    for (std::size_t k = 0; k < n && at < sizeof prefix; ++k) {
      const auto byte = static_cast<unsigned char>(key[k]);
      put(byte);
      // The escape sorts above the 00 00 that ends a value, so "a" comes before "a" followed by a
      // zero byte, as in a plain comparison.
      if (byte == 0) put(1);
    }
    key += n;
    put(0);
    put(0);
  }
  auto word = [&](std::size_t from) {
    std::uint64_t value = 0;
    // Puts the first byte in the highest place, so that comparing two integers gives the same
    // result as comparing the eight bytes in turn.
    for (std::size_t i = from; i < from + 8; ++i) value = value << 8 | prefix[i];
    return value;
  };
  return {word(0), word(8), &child};
}

bool CounterFamily::Before(const OrderEntry& a, const OrderEntry& b) const {
  if (a.prefix_high != b.prefix_high) return a.prefix_high < b.prefix_high;
  if (a.prefix_low != b.prefix_low) return a.prefix_low < b.prefix_low;
  // Equal prefixes prove nothing about what lies beyond sixteen bytes, so the full values are
  // compared from the start, label by label.
  const char* x = a.child->key().data();
  const char* y = b.child->key().data();
  for (std::size_t i = 0; i < key_labels_.size(); ++i) {
    const std::size_t nx = ReadLength(x);
    const std::size_t ny = ReadLength(y);
    if (int c = std::string_view(x, nx).compare(std::string_view(y, ny))) return c < 0;
    x += nx;
    y += ny;
  }
  // Equal keys are not before each other, which std::sort requires of its comparison.
  return false;
}

// Children in a generation are never moved or removed, so an existing order stays right for those
// it covers. With 10000 sorted and 5 new, just the 5 are sorted and then merged in.
std::shared_ptr<const CounterFamily::Order> CounterFamily::OrderOf(Generation& generation,
                                                                   std::size_t n) const {
  std::lock_guard lock(generation.order_mu);
  std::shared_ptr<const Order>& order = generation.order;
  const std::size_t sorted = order ? order->size() : 0;
  // Another scrape may have covered more children than n already; its order is used as it is.
  if (sorted >= n) return order;
  Order added;
  added.reserve(n - sorted);
  for (std::size_t i = sorted; i < n; ++i) {
    added.push_back(EntryFor(std::as_const(generation.children).at(i)));
  }
  auto before = [this](const OrderEntry& a, const OrderEntry& b) { return Before(a, b); };
  std::sort(added.begin(), added.end(), before);
  // Built as a new vector, since a Series handed out earlier may still be walking through the old
  // one.
  auto merged = std::make_shared<Order>();
  merged->reserve(n);
  if (order) {
    std::merge(order->begin(), order->end(), added.begin(), added.end(),
               std::back_inserter(*merged), before);
  } else {
    *merged = std::move(added);
  }
  order = std::move(merged);
  return order;
}

void CounterFamily::Collect(std::vector<exposition::MetricFamily>& sink) const {
  std::shared_ptr<Generation> generation = published_.load();
  const std::size_t n = generation->children.size();
  // A family without series is left out entirely, help text included.
  if (n == 0) return;
  exposition::MetricFamily family;
  family.name = name_;
  family.help = help();
  family.type = exposition::MetricType::Counter;
  // Has to come before the next statement, which moves the generation away. Both pointers go into
  // the Series, because the order refers to children that the generation owns.
  std::shared_ptr<const Order> order = OrderOf(*generation, n);
  family.series = std::make_shared<Series>(*this, std::move(generation), std::move(order));
  sink.push_back(std::move(family));
}

}  // namespace vigilon::metrics
