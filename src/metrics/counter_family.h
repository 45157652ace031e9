// A labelled counter family: one child counter per distinct list of label values,
// created on its first increment and never removed.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exposition/model.h"

namespace vigilon::metrics {

class CounterFamily {
 public:
  CounterFamily(std::string name, std::string help, std::vector<std::string> label_names);

  const std::string& name() const { return name_; }
  const std::string& help() const { return help_; }
  const std::vector<std::string>& label_names() const { return label_names_; }

  // Adds 1 to the child with these label values, one per label name, in order.
  // Values that are not valid UTF-8 have each invalid byte replaced by U+FFFD.
  void Increment(std::initializer_list<std::string_view> label_values);

  // Current value of a child; 0 when it does not exist.
  std::uint64_t Value(std::initializer_list<std::string_view> label_values) const;
  std::size_t ChildCount() const;

  // Appends the family with one sample per child; nothing when it has no children.
  void Collect(std::vector<exposition::MetricFamily>& sink) const;

 private:
  // Children are keyed by their label values packed into one string: every value
  // but the last is preceded by its length, so the packing is unambiguous.
  void PackKey(std::initializer_list<std::string_view> label_values, std::string& key) const;
  void UnpackKey(std::string_view key, std::vector<exposition::LabelPair>& labels) const;

  std::string name_;
  std::string help_;
  std::vector<std::string> label_names_;

  mutable std::shared_mutex mu_;  // exclusive only while a child is added
  std::unordered_map<std::string, std::atomic<std::uint64_t>> children_;
};

}  // namespace vigilon::metrics
