#include "metrics/counter_family.h"

#include <mutex>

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

std::size_t ReadLength(std::string_view in, std::size_t& pos) {
  std::size_t n = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(in[pos++]);
    n |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return n;
  }
}

}  // namespace

CounterFamily::CounterFamily(std::string name, std::string help,
                             std::vector<std::string> label_names)
    : name_(std::move(name)), help_(std::move(help)), label_names_(std::move(label_names)) {}

void CounterFamily::PackKey(std::initializer_list<std::string_view> label_values,
                            std::string& key) const {
  key.clear();
  std::size_t left = label_values.size();
  for (std::string_view value : label_values) {
    std::string repaired;
    if (!IsValidUtf8(value)) {
      repaired = ToValidUtf8(value);
      value = repaired;
    }
    if (--left > 0) AppendLength(key, value.size());
    key += value;
  }
}

void CounterFamily::UnpackKey(std::string_view key,
                              std::vector<exposition::LabelPair>& labels) const {
  labels.resize(label_names_.size());
  std::size_t pos = 0;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::size_t n = i + 1 < labels.size() ? ReadLength(key, pos) : key.size() - pos;
    labels[i].name = label_names_[i];
    labels[i].value.assign(key.data() + pos, n);
    pos += n;
  }
}

void CounterFamily::Increment(std::initializer_list<std::string_view> label_values) {
  thread_local std::string key;
  PackKey(label_values, key);
  {
    std::shared_lock lock(mu_);
    if (auto it = children_.find(key); it != children_.end()) {
      it->second.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
  std::unique_lock lock(mu_);
  // Another writer may have added the child between the two locks.
  children_[key].fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t CounterFamily::Value(std::initializer_list<std::string_view> label_values) const {
  std::string key;
  PackKey(label_values, key);
  std::shared_lock lock(mu_);
  auto it = children_.find(key);
  return it == children_.end() ? 0 : it->second.load(std::memory_order_relaxed);
}

std::size_t CounterFamily::ChildCount() const {
  std::shared_lock lock(mu_);
  return children_.size();
}

void CounterFamily::Collect(std::vector<exposition::MetricFamily>& sink) const {
  std::shared_lock lock(mu_);
  if (children_.empty()) return;
  exposition::MetricFamily family;
  family.name = name_;
  family.help = help_;
  family.type = exposition::MetricType::Counter;
  family.samples.reserve(children_.size());
  for (const auto& [key, count] : children_) {
    exposition::Sample& sample = family.samples.emplace_back();
    UnpackKey(key, sample.labels);
    sample.value = static_cast<double>(count.load(std::memory_order_relaxed));
  }
  lock.unlock();
  sink.push_back(std::move(family));
}

}  // namespace vigilon::metrics
