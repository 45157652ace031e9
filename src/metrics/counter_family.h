// A labelled counter family: one child counter per distinct list of label values,
// created on its first increment and never removed.
//
// Counting and scraping never wait for each other: writers take a lock of their own
// to find or add a child, and a scrape reads the children without one (see
// ChildTable). A scrape also finds the children already in exposition order, but for
// those added since the previous scrape, which it sorts and merges in.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exposition/model.h"
#include "metrics/child_table.h"

namespace vigilon::metrics {

class CounterFamily {
 public:
  CounterFamily(std::string name, std::string help, std::vector<std::string> label_names);

  const std::string& name() const { return name_; }
  const std::string& help() const { return help_; }
  const std::vector<std::string>& label_names() const { return label_names_; }

  // Adds 1 to the child with these label values, one per label name, in order.
  // Values that are not valid UTF-8 have each invalid byte replaced by U+FFFD.
  void Increment(std::initializer_list<std::string_view> label_values) { Add(label_values, 1); }
  // Adds amount to that child, as Increment does 1 (a restored count, say).
  void Add(std::span<const std::string_view> label_values, std::uint64_t amount);

  // Current value of a child; 0 when it does not exist.
  std::uint64_t Value(std::initializer_list<std::string_view> label_values) const;
  std::size_t ChildCount() const { return children_.size(); }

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

  // Children are keyed by their label values packed in label-name order, each value
  // preceded by its length, so the packing is unambiguous.
  void PackKey(std::span<const std::string_view> label_values, std::string& key) const;
  void UnpackKey(std::string_view key, std::string_view* values) const;
  OrderEntry EntryFor(const ChildTable::Child& child) const;
  bool Before(const OrderEntry& a, const OrderEntry& b) const;
  // The first n children in exposition order.
  std::shared_ptr<const Order> OrderOf(std::size_t n) const;

  std::string name_;
  std::string help_;
  std::vector<std::string> label_names_;
  std::vector<std::string> sorted_label_names_;
  std::vector<std::size_t> key_labels_;  // the label each packed value belongs to

  mutable std::mutex write_mu_;  // serializes writers of children_
  ChildTable children_;

  mutable std::mutex order_mu_;  // serializes updates of order_
  mutable std::shared_ptr<const Order> order_;
};

}  // namespace vigilon::metrics
