// The authentication-log collector: classifies every line of the log with a rule set
// (by default the ten built-in rules) and counts each matching line in its rule's
// labelled counter family.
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

#include "classify/auth_programs.h"
#include "classify/classifier.h"
#include "classify/rule_set.h"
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
  VigilonCollector(std::shared_ptr<const classify::RuleSet> rules, classify::Timestamps timestamps);
  ~VigilonCollector() override;  // applies what was handed over, then ends the thread

  // Adds 1 to the family of the line's rule (one of the ten), for its user (and address).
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
  // The source has no more lines for now: Flush, and until the next line SwitchRules
  // need not wait for the thread that counts.
  void CaughtUp();
  static constexpr std::size_t kLinesPerBatch = 256;
  // Lines of this length or longer are classified only once the batch that waits is
  // counted, so that its counts are not held back for them.
  static constexpr std::size_t kLongLine = 64 * 1024;

  // Counts with another rule set from the next line on, from any thread but the one that
  // counts. Lines given before are counted with the rules before, a batch waiting
  // included. Families whose name and label names the new set has too are kept, with
  // their counts, their bound and the age of their series (and take the new help text);
  // the others are dropped, and new ones start empty. Waits for the thread that counts
  // to finish the line it is at, or to catch up. The ten built-in families always stay.
  // Returns which families lost their counts.
  struct FamiliesLost {
    std::vector<std::string> relabelled;  // same name, other label names: started empty
    std::vector<std::string> dropped;     // no rule of the new set counts in them
  };
  FamiliesLost SwitchRules(std::shared_ptr<const classify::RuleSet> rules);
  // The rule set in use; from any thread.
  std::shared_ptr<const classify::RuleSet> rules() const;

  // How many lines given to CountLine matched a rule (for CountLineLater: once applied).
  std::uint64_t lines_matched() const { return lines_matched_.load(std::memory_order_relaxed); }
  // Counts from now on how many lines that no rule matched each program of
  // classify::kAuthPrograms wrote; before the first line is given. Without it they are
  // not looked at.
  void CountUnmatchedLines() { count_unmatched_ = true; }
  // Those counts, by the program's index there.
  using UnmatchedLines = std::array<std::uint64_t, classify::kAuthPrograms.size()>;
  UnmatchedLines unmatched_lines() const;
  // Calls visit(rule name, lines it matched) for every rule of the set in use, in rule
  // order; a rule's count goes on through SwitchRules while its name stays.
  void ForEachRule(const std::function<void(const std::string&, std::uint64_t)>& visit) const;

  // Bounds every family to max_series series (0: no limit) and gives their series a
  // time to live in nanoseconds (0: forever), families that come with SwitchRules too;
  // see CounterFamily. Before SwitchRules is first called.
  void BoundSeries(std::size_t max_series, std::int64_t ttl);
  // Drops the idle series of every family.
  void DropIdleSeries();
  // Calls visit(family) for every family, in listing order (see RuleSet::families).
  void ForEachFamily(const std::function<void(const CounterFamily&)>& visit) const;
  // The family of this name, for adding counts saved by an earlier run; null if none.
  CounterFamily* FindFamily(std::string_view name);

  void Collect(std::vector<exposition::MetricFamily>& sink) const override;
  void Describe(std::vector<Descriptor>& sink) const;

  // The families of the ten built-in rules, which every rule set has.
  const CounterFamily& family(classify::RuleKind kind) const {
    return *builtin_[static_cast<std::size_t>(kind)];
  }
  CounterFamily& family(classify::RuleKind kind) {
    return *builtin_[static_cast<std::size_t>(kind)];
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
  // What lines are counted with: a rule set, its families (by the set's family index)
  // and how many lines each rule matched (by rule). Replaced whole by SwitchRules; a
  // scrape holds the one it began with.
  struct Counting {
    std::shared_ptr<const classify::RuleSet> rules;
    std::vector<std::shared_ptr<CounterFamily>> families;
    std::vector<std::shared_ptr<std::atomic<std::uint64_t>>> rule_matches;
  };

  // The Counting for `rules`, keeping what `before` has of it; null before: all new.
  std::shared_ptr<const Counting> CountingFor(std::shared_ptr<const classify::RuleSet> rules,
                                              const Counting* before) const;
  // Installs `next`: with active_mu_ held, nothing waiting, the counting thread idle.
  void Install(std::shared_ptr<const Counting> next);
  // Takes active_mu_ for the thread that counts, unless it holds it already; gives way
  // to a SwitchRules waiting.
  void Activate();
  void FlushActive();
  // Counts one classified line at once.
  void CountNow(const classify::RuleMatch& match);

  const classify::Timestamps timestamps_;
  std::array<CounterFamily*, classify::kRuleKinds.size()> builtin_{};  // by RuleKind

  // The thread that counts holds active_mu_ from its first line until it has caught up
  // (CaughtUp): SwitchRules takes it to replace counting_. Lock order: active_mu_, then
  // batch_mu_, published_mu_ or a family's own lock; never the other way.
  std::mutex active_mu_;
  std::unique_lock<std::mutex> active_{active_mu_, std::defer_lock};  // the counting thread's
  std::condition_variable switched_cv_;
  std::atomic<int> switches_waiting_{0};
  std::shared_ptr<const Counting> counting_;  // changed with active_mu_ held
  // counting_, for scrapes and other threads. A mutex rather than an atomic shared_ptr:
  // held for a copy only, and libstdc++ 12's atomic shared_ptr is not seen as safe by
  // ThreadSanitizer.
  std::shared_ptr<const Counting> Published() const;
  mutable std::mutex published_mu_;
  std::shared_ptr<const Counting> published_;  // guarded by published_mu_
  // What BoundSeries asked for, for families that come later.
  std::atomic<std::size_t> max_series_{0};
  std::atomic<std::int64_t> ttl_{0};

  // Written only by the thread that counts lines, read by scrapes.
  std::atomic<std::uint64_t> lines_matched_{0};
  bool count_unmatched_ = false;
  std::array<std::atomic<std::uint64_t>, classify::kAuthPrograms.size()> unmatched_{};
  // A line no rule matched (classified into match_): counted for its program when that
  // is one of kAuthPrograms.
  void CountUnmatched(std::string_view line);
  // Hands the lines waiting over to the counting thread once it has applied the batch
  // before, and starts the thread at the first batch.
  void HandOver();
  // Waits until the counting thread has applied the batch handed over; rethrows its error.
  void AwaitApplied(std::unique_lock<std::mutex>& lock);
  void RunCountingThread();

  // The line being counted, for the thread that counts.
  classify::RuleMatch match_;
  // Matched lines given to CountLineLater and not handed over, and how many of them
  // each rule matched; for the caller's thread.
  std::size_t lines_waiting_ = 0;
  std::vector<std::uint64_t> rule_lines_waiting_;
  std::mutex batch_mu_;
  std::condition_variable batch_cv_;
  // The batch handed over, by family, with the Counting its indices refer to; read by
  // the counting thread while handed_lines_ is not 0, and then by no other.
  std::vector<CounterFamily::Waiting> handed_;
  std::vector<std::uint64_t> handed_rule_lines_;
  std::shared_ptr<const Counting> handed_counting_;
  std::size_t handed_lines_ = 0;  // guarded by batch_mu_; 0 once applied
  bool stopping_ = false;         // guarded by batch_mu_
  std::exception_ptr failure_;    // guarded by batch_mu_
  std::thread counting_thread_;
};

std::shared_ptr<VigilonCollector> NewVigilonCollector(
    classify::Timestamps timestamps = classify::Timestamps::kTraditional);
std::shared_ptr<VigilonCollector> NewVigilonCollector(
    std::shared_ptr<const classify::RuleSet> rules, classify::Timestamps timestamps);

}  // namespace vigilon::metrics
