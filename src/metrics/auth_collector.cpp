/*
 * Turns log lines into counts: a line is classified, and its match adds to the family indexed by
 * the rule kind. Counting happens at once, or keys wait in the families until HandOver moves a
 * full batch to the counting thread. handed_lines_ passes that batch back and forth under
 * batch_mu_, so at most one is in flight. A part batch is counted only by Flush; the destructor
 * applies just what was handed over.
 */
#include "metrics/auth_collector.h"

#include <span>
#include <utility>

namespace vigilon::metrics {

namespace {

CounterFamily MakeFamily(classify::RuleKind kind) {
  const classify::EventRow& row = classify::Row(kind);
  // User first, then address: LabelValues supplies the values in the same order.
  std::vector<std::string> labels = {std::string(classify::kUserLabel)};
  if (row.labels == classify::Labels::kUserAndAddress) {
    labels.emplace_back(classify::kAddressLabel);
  }
  return CounterFamily(std::string(row.metric_name), std::string(row.help), std::move(labels));
}

template <std::size_t... I>
std::array<CounterFamily, sizeof...(I)> MakeFamilies(std::index_sequence<I...>) {
  // Families are built in kRuleKinds order but looked up by the enum's integer value, so the two
  // orders must agree.
  return {MakeFamily(classify::kRuleKinds[I])...};
}

// The order in which Collect and Describe list the families.
constexpr std::array<classify::RuleKind, classify::kRuleKinds.size()> kListingOrder = {
    classify::RuleKind::AuthAccepted,     classify::RuleKind::AuthFailed,
    classify::RuleKind::NotAllowedUser,   classify::RuleKind::InvalidUser,
    classify::RuleKind::SudoSuccess,      classify::RuleKind::SudoIncorrectPassword,
    classify::RuleKind::SudoNotInSudoers, classify::RuleKind::SuSuccess,
    classify::RuleKind::SuFail,           classify::RuleKind::ConnectionsClosed,
};

// The label values the family of the match's rule counts it under.
std::span<const std::string_view> LabelValues(const classify::Match& match,
                                              std::array<std::string_view, 2>& values) {
  values = {match.user, match.ip_address};
  const bool address = classify::Row(match.kind).labels == classify::Labels::kUserAndAddress;
  // The span points into the caller's array, which views the match's fields; both must outlive its
  // use.
  return std::span(values.data(), address ? 2 : 1);
}

}  // namespace

VigilonCollector::VigilonCollector(classify::Timestamps timestamps)
    : timestamps_(timestamps),
      families_(MakeFamilies(std::make_index_sequence<classify::kRuleKinds.size()>())) {}

void VigilonCollector::Count(const classify::Match& match) {
  std::array<std::string_view, 2> values;
  families_[static_cast<std::size_t>(match.kind)].Add(LabelValues(match, values), 1);
}

void VigilonCollector::CountLine(std::string_view line) {
  auto match = classify::Classify(line, timestamps_);
  if (!match) return;
  Count(*match);
  // A separate load and store lose nothing here because a single thread counts in this mode.
  lines_matched_.store(lines_matched_.load(std::memory_order_relaxed) + 1,
                       std::memory_order_relaxed);
}

void VigilonCollector::CountLineLater(std::string_view line) {
  auto match = classify::Classify(line, timestamps_);
  if (!match) return;
  std::array<std::string_view, 2> values;
  families_[static_cast<std::size_t>(match->kind)].IncrementLater(LabelValues(*match, values));
  // Unmatched lines have returned by now, so the 256th matched line triggers the hand-over.
  if (++lines_waiting_ >= kLinesPerBatch) HandOver();
}

void VigilonCollector::Flush() {
  {
    // Waiting first keeps the two threads from applying to the families at once. If an earlier
    // error is rethrown here, the part batch stays waiting for the next Flush.
    std::unique_lock lock(batch_mu_);
    AwaitApplied(lock);
  }
  // The counting thread is idle: a part batch is applied here rather than woken for.
  if (lines_waiting_ == 0) return;
  for (CounterFamily& f : families_) f.Flush();
  lines_matched_.fetch_add(lines_waiting_, std::memory_order_relaxed);
  lines_waiting_ = 0;
}

void VigilonCollector::HandOver() {
  std::unique_lock lock(batch_mu_);
  AwaitApplied(lock);
  // handed_ may be refilled only now that AwaitApplied has seen the previous batch finished.
  for (std::size_t i = 0; i < families_.size(); ++i) families_[i].TakeWaiting(handed_[i]);
  handed_lines_ = lines_waiting_;
  lines_waiting_ = 0;
  // A new thread blocks on batch_mu_ until this function returns, and then finds handed_lines_
  // already set.
  if (!counting_thread_.joinable()) counting_thread_ = std::thread([this] { RunCountingThread(); });
  batch_cv_.notify_all();
}

void VigilonCollector::AwaitApplied(std::unique_lock<std::mutex>& lock) {
  batch_cv_.wait(lock, [this] { return handed_lines_ == 0; });
  // Exchanging with null makes each failure surface once.
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void VigilonCollector::RunCountingThread() {
  std::unique_lock lock(batch_mu_);
  for (;;) {
    batch_cv_.wait(lock, [this] { return stopping_ || handed_lines_ > 0; });
    const std::size_t lines = handed_lines_;
    // Zero lines here means stopping with nothing left. A batch still pending at shutdown is
    // applied first, and the next pass ends the thread.
    if (lines == 0) return;
    // handed_ needs no lock while handed_lines_ is nonzero, since the caller waits for 0 before
    // touching it.
    lock.unlock();
    std::exception_ptr failure;
    try {
      for (std::size_t i = 0; i < families_.size(); ++i) families_[i].Apply(handed_[i]);
      lines_matched_.fetch_add(lines, std::memory_order_relaxed);
    } catch (...) {
      failure = std::current_exception();
      // Leftover keys must not be counted again along with the next batch.
      for (CounterFamily::Waiting& waiting : handed_) {
        waiting.keys.clear();
        waiting.ends.clear();
      }
    }
    lock.lock();
    // Set before handed_lines_ drops to 0 and under the same lock, so a woken waiter sees the
    // error with the completion.
    failure_ = failure;
    handed_lines_ = 0;
    batch_cv_.notify_all();
  }
}

VigilonCollector::~VigilonCollector() {
  if (!counting_thread_.joinable()) return;
  {
    // Setting the flag under the mutex keeps the thread from missing the wake-up between testing
    // its condition and going to sleep.
    std::lock_guard lock(batch_mu_);
    stopping_ = true;
  }
  batch_cv_.notify_all();
  counting_thread_.join();
}

void VigilonCollector::BoundSeries(std::size_t max_series, std::int64_t ttl) {
  for (CounterFamily& f : families_) {
    f.SetSeriesLimit(max_series);
    f.SetSeriesTtl(ttl);
  }
}

void VigilonCollector::DropIdleSeries() {
  for (CounterFamily& f : families_) f.DropIdle();
}

void VigilonCollector::ForEachFamily(const std::function<void(const CounterFamily&)>& visit) const {
  for (classify::RuleKind kind : kListingOrder) visit(family(kind));
}

void VigilonCollector::Collect(std::vector<exposition::MetricFamily>& sink) const {
  ForEachFamily([&sink](const CounterFamily& f) { f.Collect(sink); });
}

void VigilonCollector::Describe(std::vector<Descriptor>& sink) const {
  ForEachFamily([&sink](const CounterFamily& f) {
    sink.push_back({f.name(), f.help(), f.label_names()});
  });
}

std::shared_ptr<VigilonCollector> NewVigilonCollector(classify::Timestamps timestamps) {
  return std::make_shared<VigilonCollector>(timestamps);
}

}  // namespace vigilon::metrics
