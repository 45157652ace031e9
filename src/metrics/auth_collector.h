// The authentication-log collector: classifies every line of the log and counts the ten
// kinds of event of the event table in ten labelled counter families.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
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
  ~VigilonCollector() override;  // applies what was handed over, then ends the thread

  // Adds 1 to the family of the line's rule, for its user (and address).
  void Count(const classify::Match& match);
  // Classifies one log line and counts it when a rule matches.
  void CountLine(std::string_view line);
  // The same, but the count waits in a batch: once kLinesPerBatch matched lines wait, a
  // thread of the collector's own applies them together (see
  // CounterFamily::IncrementLater) while the caller goes on with the next batch. Flush
  // returns once every line given so far is counted, those of a part batch counted on
  // the caller's thread. An error of the counting thread is thrown by the next Flush or
  // CountLineLater. For the one thread that counts; a collector counts either with
  // CountLine or with these.
  void CountLineLater(std::string_view line);
  void Flush();
  static constexpr std::size_t kLinesPerBatch = 256;

  // How many lines given to CountLine matched a rule (for CountLineLater: once applied).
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
  // Hands the lines waiting over to the counting thread once it has applied the batch
  // before, and starts the thread at the first batch.
  void HandOver();
  // Waits until the counting thread has applied the batch handed over; rethrows its error.
  void AwaitApplied(std::unique_lock<std::mutex>& lock);
  void RunCountingThread();

  // Matched lines given to CountLineLater and not handed over; for the caller's thread.
  std::size_t lines_waiting_ = 0;
  std::mutex batch_mu_;
  std::condition_variable batch_cv_;
  // The batch handed over, by family; read by the counting thread while handed_lines_
  // is not 0, and then by no other.
  std::array<CounterFamily::Waiting, classify::kRuleKinds.size()> handed_;
  std::size_t handed_lines_ = 0;  // guarded by batch_mu_; 0 once applied
  bool stopping_ = false;         // guarded by batch_mu_
  std::exception_ptr failure_;    // guarded by batch_mu_
  std::thread counting_thread_;
};

std::shared_ptr<VigilonCollector> NewVigilonCollector(
    classify::Timestamps timestamps = classify::Timestamps::kTraditional);

}  // namespace vigilon::metrics
