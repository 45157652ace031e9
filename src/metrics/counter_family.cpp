#include "metrics/counter_family.h"

#include <time.h>

#include <algorithm>
#include <numeric>
#include <utility>

#include "common/utf8.h"

namespace vigilon::metrics {

namespace {

void AppendLength(std::string& out, std::size_t n) {
  while (n >= 0x80) {
    out += static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  out += static_cast<char>(n);
}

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

  void ForEach(exposition::SeriesVisitor& visitor) const override {
    std::vector<std::string_view> values(family_.label_names_.size());
    const Order& order = *order_;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i + kPrefetchAhead < order.size()) __builtin_prefetch(order[i + kPrefetchAhead].child);
      const ChildTable::Child& child = *order[i].child;
      family_.UnpackKey(child.key(), values.data());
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
  std::iota(key_labels_.begin(), key_labels_.end(), std::size_t{0});
  std::stable_sort(key_labels_.begin(), key_labels_.end(),
                   [&](std::size_t a, std::size_t b) { return label_names_[a] < label_names_[b]; });
  for (std::size_t label : key_labels_) sorted_label_names_.push_back(label_names_[label]);
  const std::vector<std::string_view> overflow(label_names_.size(), kOverflowValue);
  PackKey(overflow, overflow_key_);
}

std::string CounterFamily::help() const {
  std::lock_guard lock(help_mu_);
  return help_;
}

void CounterFamily::SetHelp(std::string help) {
  std::lock_guard lock(help_mu_);
  help_ = std::move(help);
}

void CounterFamily::PackKey(std::span<const std::string_view> label_values,
                            std::string& key) const {
  for (std::size_t label : key_labels_) {
    std::string_view value = label < label_values.size() ? label_values[label] : "";
    std::string repaired;
    if (!IsValidUtf8(value)) {
      repaired = ToValidUtf8(value);
      value = repaired;
    }
    AppendLength(key, value.size());
    key += value;
  }
}

void CounterFamily::UnpackKey(std::string_view key, std::string_view* values) const {
  const char* at = key.data();
  for (std::size_t i = 0; i < key_labels_.size(); ++i) {
    const std::size_t n = ReadLength(at);
    values[i] = std::string_view(at, n);
    at += n;
  }
}

void CounterFamily::Add(std::span<const std::string_view> label_values, std::uint64_t amount) {
  thread_local std::string key;
  key.clear();
  PackKey(label_values, key);
  std::lock_guard lock(write_mu_);
  ChildTable& children = live_->children;
  AddPacked(children, key, children.Hash(key), amount);
}

void CounterFamily::IncrementLater(std::span<const std::string_view> label_values) {
  PackKey(label_values, waiting_.keys);
  waiting_.ends.push_back(waiting_.keys.size());
}

void CounterFamily::Apply(Waiting& waiting) {
  const std::size_t n = waiting.ends.size();
  if (n == 0) return;
  auto key = [&waiting](std::size_t i) {
    const std::size_t begin = i == 0 ? 0 : waiting.ends[i - 1];
    return std::string_view(waiting.keys).substr(begin, waiting.ends[i] - begin);
  };
  std::vector<std::uint64_t>& hashes = waiting.hashes;
  std::lock_guard lock(write_mu_);
  ChildTable& children = live_->children;
  // Each key's first slot, then the child in it, are asked for ahead of all the
  // increments, so that their cache misses overlap.
  hashes.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    hashes[i] = children.Hash(key(i));
    children.Prefetch(hashes[i], false);
  }
  for (std::size_t i = 0; i < n; ++i) children.Prefetch(hashes[i], true);
  for (std::size_t i = 0; i < n; ++i) AddPacked(children, key(i), hashes[i], 1);
  waiting.keys.clear();
  waiting.ends.clear();
}

void CounterFamily::AddPacked(ChildTable& children, std::string_view key, std::uint64_t hash,
                              std::uint64_t amount) {
  ChildTable::Child* child = nullptr;
  if (max_series_ == 0) {
    child = children.Add(key, hash, amount);
  } else if (!(child = children.AddExisting(key, hash, amount))) {
    const bool is_overflow = key == overflow_key_;
    const std::size_t series = children.size() - (has_overflow_ ? 1 : 0);
    if (is_overflow || series < max_series_) {
      child = children.Add(key, amount);
    } else {
      child = children.Add(overflow_key_, amount);
      overflowed_.fetch_add(amount, std::memory_order_relaxed);
    }
    has_overflow_ = has_overflow_ || is_overflow || series >= max_series_;
  }
  if (ttl_ > 0) child->last_increment = clock_();
}

void CounterFamily::SetSeriesLimit(std::size_t max_series) {
  std::lock_guard lock(write_mu_);
  max_series_ = max_series;
  has_overflow_ = live_->children.Find(overflow_key_) != nullptr;
  const std::size_t series = live_->children.size() - (has_overflow_ ? 1 : 0);
  if (max_series_ == 0 || series <= max_series_) return;
  std::size_t kept = 0;
  Regenerate(
      [&](const ChildTable::Child& child) {
        return child.key() == overflow_key_ || kept++ < max_series_;
      },
      true);
}

void CounterFamily::SetSeriesTtl(std::int64_t ttl) {
  std::lock_guard lock(write_mu_);
  ttl_ = ttl;
  if (ttl_ <= 0) return;
  const std::int64_t now = clock_();
  ChildTable& children = live_->children;
  for (std::size_t i = 0; i < children.size(); ++i) children.at(i).last_increment = now;
}

bool CounterFamily::IsIdle(const ChildTable::Child& child, std::int64_t now) const {
  return now - child.last_increment >= ttl_ && child.key() != overflow_key_;
}

std::size_t CounterFamily::DropIdle() {
  std::lock_guard lock(write_mu_);
  if (ttl_ <= 0) return 0;
  const std::int64_t now = clock_();
  const ChildTable& children = live_->children;
  std::size_t idle = 0;
  for (std::size_t i = 0; i < children.size(); ++i) idle += IsIdle(children.at(i), now);
  if (idle == 0) return 0;
  Regenerate([&](const ChildTable::Child& child) { return !IsIdle(child, now); }, false);
  dropped_.fetch_add(idle, std::memory_order_relaxed);
  return idle;
}

std::size_t CounterFamily::Regenerate(const std::function<bool(const ChildTable::Child&)>& keep,
                                      bool fold) {
  const ChildTable& children = live_->children;
  auto next = std::make_shared<Generation>();
  std::size_t left_out = 0;
  std::uint64_t folded = 0;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const ChildTable::Child& child = children.at(i);
    const std::uint64_t count = child.count.load(std::memory_order_relaxed);
    if (keep(child)) {
      next->children.Add(child.key(), count)->last_increment = child.last_increment;
    } else {
      ++left_out;
      folded += count;
    }
  }
  if (fold && left_out > 0) {
    next->children.Add(overflow_key_, folded);
    has_overflow_ = true;
    overflowed_.fetch_add(folded, std::memory_order_relaxed);
  }
  live_ = next;
  published_.store(std::move(next));
  return left_out;
}

std::uint64_t CounterFamily::Value(std::initializer_list<std::string_view> label_values) const {
  std::string key;
  PackKey(std::span(label_values.begin(), label_values.size()), key);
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
  const std::size_t n = children.size();
  for (std::size_t i = 0; i < n; ++i) {
    const ChildTable::Child& child = children.at(i);
    UnpackKey(child.key(), packed.data());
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
      if (byte == 0) put(1);
    }
    key += n;
    put(0);
    put(0);
  }
  auto word = [&](std::size_t from) {
    std::uint64_t value = 0;
    for (std::size_t i = from; i < from + 8; ++i) value = value << 8 | prefix[i];
    return value;
  };
  return {word(0), word(8), &child};
}

bool CounterFamily::Before(const OrderEntry& a, const OrderEntry& b) const {
  if (a.prefix_high != b.prefix_high) return a.prefix_high < b.prefix_high;
  if (a.prefix_low != b.prefix_low) return a.prefix_low < b.prefix_low;
  const char* x = a.child->key().data();
  const char* y = b.child->key().data();
  for (std::size_t i = 0; i < key_labels_.size(); ++i) {
    const std::size_t nx = ReadLength(x);
    const std::size_t ny = ReadLength(y);
    if (int c = std::string_view(x, nx).compare(std::string_view(y, ny))) return c < 0;
    x += nx;
    y += ny;
  }
  return false;
}

std::shared_ptr<const CounterFamily::Order> CounterFamily::OrderOf(Generation& generation,
                                                                   std::size_t n) const {
  std::lock_guard lock(generation.order_mu);
  std::shared_ptr<const Order>& order = generation.order;
  const std::size_t sorted = order ? order->size() : 0;
  if (sorted >= n) return order;
  Order added;
  added.reserve(n - sorted);
  for (std::size_t i = sorted; i < n; ++i) {
    added.push_back(EntryFor(std::as_const(generation.children).at(i)));
  }
  auto before = [this](const OrderEntry& a, const OrderEntry& b) { return Before(a, b); };
  std::sort(added.begin(), added.end(), before);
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
  if (n == 0) return;
  exposition::MetricFamily family;
  family.name = name_;
  family.help = help();
  family.type = exposition::MetricType::Counter;
  std::shared_ptr<const Order> order = OrderOf(*generation, n);
  family.series = std::make_shared<Series>(*this, std::move(generation), std::move(order));
  sink.push_back(std::move(family));
}

}  // namespace vigilon::metrics
