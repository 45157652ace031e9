// The authentication-log collector: classifies every line of the log and counts the ten
// kinds of event of the event table in ten labelled counter families.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "classify/classifier.h"
#include "exporter/registry.h"
#include "metrics/counter_family.h"

namespace vigilon::metrics {

// Name, help text and label names of a family, as Describe hands them out.
struct Descriptor {
  std::string name;
  std::string help;
  std::vector<std::string> label_names;
};

class VigilonCollector : public exporter::Metric {
 public:
  // `timestamps`: the time stamps the header of a counted line may begin with.
  explicit VigilonCollector(classify::Timestamps timestamps = classify::Timestamps::kTraditional);

  // Adds 1 to the family of the line's rule, for its user (and address).
  void Count(const classify::Match& match);
  // Classifies one log line and counts it when a rule matches.
  void CountLine(std::string_view line);
  // The same, but the count waits, at most until Flush or until kLinesPerBatch lines
  // wait: the counts of a batch of lines are cheaper to apply together (see
  // CounterFamily::IncrementLater). For the one thread that counts.
  void CountLineLater(std::string_view line);
  void Flush();
  static constexpr std::size_t kLinesPerBatch = 64;

  // How many lines given to CountLine matched a rule (for CountLineLater: once flushed).
  std::uint64_t lines_matched() const { return lines_matched_.load(std::memory_order_relaxed); }

  // Bounds every family to max_series series (0: no limit) and gives their series a
  // time to live in nanoseconds (0: forever); see CounterFamily.
  void BoundSeries(std::size_t max_series, std::int64_t ttl);
  // Drops the idle series of every family.
  void DropIdleSeries();
  // Calls visit(family) for every family, in listing order.
  void ForEachFamily(const std::function<void(const CounterFamily&)>& visit) const;

  void Collect(std::vector<exposition::MetricFamily>& sink) const override;
  void Describe(std::vector<Descriptor>& sink) const;

  const CounterFamily& family(classify::RuleKind kind) const {
    return families_[static_cast<std::size_t>(kind)];
  }
  // For adding counts saved by an earlier run.
  CounterFamily& family(classify::RuleKind kind) {
    return families_[static_cast<std::size_t>(kind)];
  }
  const CounterFamily& sshLoginSuccessCount() const {
    return family(classify::RuleKind::AuthAccepted);
  }
  const CounterFamily& sshLoginFailCount() const { return family(classify::RuleKind::AuthFailed); }
  const CounterFamily& sshNotAllowedUserCount() const {
    return family(classify::RuleKind::NotAllowedUser);
  }
  const CounterFamily& sshInvalidUserCount() const {
    return family(classify::RuleKind::InvalidUser);
  }
  const CounterFamily& sudoSuccessCount() const { return family(classify::RuleKind::SudoSuccess); }
  const CounterFamily& sudoIncorrectPasswordCount() const {
    return family(classify::RuleKind::SudoIncorrectPassword);
  }
  const CounterFamily& sudoNotInSudoersCount() const {
    return family(classify::RuleKind::SudoNotInSudoers);
  }
  const CounterFamily& suSuccessCount() const { return family(classify::RuleKind::SuSuccess); }
  const CounterFamily& suFailCount() const { return family(classify::RuleKind::SuFail); }
  const CounterFamily& connectionsClosedCount() const {
    return family(classify::RuleKind::ConnectionsClosed);
  }

 private:
  const classify::Timestamps timestamps_;
  // Indexed by RuleKind.
  std::array<CounterFamily, classify::kRuleKinds.size()> families_;
  // Written only by the thread that counts lines, read by scrapes.
  std::atomic<std::uint64_t> lines_matched_{0};
  std::size_t lines_waiting_ = 0;  // matched lines given to CountLineLater, not flushed
};

std::shared_ptr<VigilonCollector> NewVigilonCollector(
    classify::Timestamps timestamps = classify::Timestamps::kTraditional);

}  // namespace vigilon::metrics
