/*
 * Counts classified log lines in labelled counter families under one rule set at a time. The
 * thread that gives the lines keeps active_mu_ from line to line, and either counts each match at
 * once or gathers matches into batches that a second thread applies. A batch changes hands under
 * batch_mu_, and handed_lines_ says whose turn it is: above zero the second thread owns the
 * handed-over data, at zero the first one does. SwitchRules builds a new Counting and installs it
 * between lines, once nothing waits. Scrapes read the published copy of that pointer and so never
 * take active_mu_.
 */
#include "metrics/auth_collector.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

namespace vigilon::metrics {

namespace {

// Relaxed order is enough because each counter stands alone: no reader infers from its value that
// other data has been written.
void AddRelaxed(std::atomic<std::uint64_t>& counter, std::uint64_t amount) {
  counter.fetch_add(amount, std::memory_order_relaxed);
}

// At the bound, a family that counts per address folds its user names first, so that
// junk user names cannot take the room of addresses.
std::string_view FoldedFirst(const std::vector<std::string>& label_names) {
  auto has = [&label_names](std::string_view name) {
    return std::find(label_names.begin(), label_names.end(), name) != label_names.end();
  };
  // An empty name means no folding. A family with just one of the two labels gets it, since
  // replacing its single telling value would leave nothing to group by.
  return has(classify::kUserLabel) && has(classify::kAddressLabel) ? classify::kUserLabel
                                                                   : std::string_view();
}

}  // namespace

VigilonCollector::VigilonCollector(classify::Timestamps timestamps)
    : VigilonCollector(classify::RuleSet::Standard(), timestamps) {}

VigilonCollector::VigilonCollector(std::shared_ptr<const classify::RuleSet> rules,
                                   classify::Timestamps timestamps)
    : timestamps_(timestamps) {
  // No other thread can know the object yet; the lock is taken because Install requires active_mu_
  // to be held.
  std::lock_guard lock(active_mu_);
  Install(CountingFor(std::move(rules), nullptr));
  // The numeric value of a RuleKind serves as the rule's index, so a rule set has to list the
  // built-in rules first and in that order. The raw pointers own nothing and depend on these
  // families surviving each SwitchRules.
  for (classify::RuleKind kind : classify::kRuleKinds) {
    const auto rule = static_cast<std::size_t>(kind);
    builtin_[rule] = counting_->families[counting_->rules->rules()[rule].family].get();
  }
}

// Builds the new state beside the old one without changing which is in use. Families and rule
// counters that carry over are shared, not copied, so a scrape still holding the old Counting sees
// the same numbers go on.
std::shared_ptr<const VigilonCollector::Counting> VigilonCollector::CountingFor(
    std::shared_ptr<const classify::RuleSet> rules, const Counting* before) const {
  auto next = std::make_shared<Counting>();
  for (const classify::FamilyDefinition& definition : rules->families()) {
    std::shared_ptr<CounterFamily> kept;
    if (before) {
      for (const std::shared_ptr<CounterFamily>& family : before->families) {
        // Both must agree, because a family's stored keys are packed for its own label names: with
        // other labels the old keys could not be read.
        if (family->name() == definition.name && family->label_names() == definition.label_names) {
          kept = family;
        }
      }
    }
    if (kept) {
      if (kept->help() != definition.help) kept->SetHelp(definition.help);
    } else {
      kept =
          std::make_shared<CounterFamily>(definition.name, definition.help, definition.label_names);
      // Kept families already have their bound and age limit from BoundSeries; a new one has to be
      // given them here.
      if (const std::size_t max_series = max_series_.load(); max_series > 0) {
        kept->SetSeriesLimit(max_series, FoldedFirst(definition.label_names));
      }
      if (const std::int64_t ttl = ttl_.load(); ttl > 0) kept->SetSeriesTtl(ttl);
    }
    next->families.push_back(std::move(kept));
  }
  for (const classify::RuleSet::Rule& rule : rules->rules()) {
    std::shared_ptr<std::atomic<std::uint64_t>> matches;
    // Rule counters follow the name, not the position: a rule that moves from index 12 to index 14
    // takes its count along.
    if (before) {
      for (std::size_t i = 0; i < before->rules->rules().size() && !matches; ++i) {
        if (before->rules->rules()[i].name == rule.name) matches = before->rule_matches[i];
      }
    }
    if (!matches) matches = std::make_shared<std::atomic<std::uint64_t>>(0);
    next->rule_matches.push_back(std::move(matches));
  }
  // Moved last, since both loops above walk through lists that belong to this rule set.
  next->rules = std::move(rules);
  return next;
}

void VigilonCollector::Install(std::shared_ptr<const Counting> next) {
  // The per-family and per-rule buffers are indexed by the current Counting, so they change size
  // together with it. Anything still in them would be lost or credited to the wrong rule, hence
  // the condition that nothing waits.
  handed_.resize(next->families.size());
  handed_rule_lines_.assign(next->rules->rules().size(), 0);
  rule_lines_waiting_.assign(next->rules->rules().size(), 0);
  counting_ = next;
  std::lock_guard lock(published_mu_);
  published_ = std::move(next);
}

std::shared_ptr<const VigilonCollector::Counting> VigilonCollector::Published() const {
  std::lock_guard lock(published_mu_);
  return published_;
}

VigilonCollector::FamiliesLost VigilonCollector::SwitchRules(
    std::shared_ptr<const classify::RuleSet> rules) {
  // Raised before asking for the lock: the thread that counts holds active_mu_ across lines and
  // gives it up early only when Activate sees this number above zero.
  switches_waiting_.fetch_add(1);
  std::unique_lock active(active_mu_);
  std::shared_ptr<const Counting> next = CountingFor(std::move(rules), counting_.get());
  FamiliesLost lost;
  for (const std::shared_ptr<CounterFamily>& before : counting_->families) {
    // A family carried over is the same object in both lists and is not reported. The same name on
    // a different object means the label names changed, so its counts restart.
    const auto same_name = std::find_if(
        next->families.begin(), next->families.end(),
        [&before](const std::shared_ptr<CounterFamily>& f) { return f->name() == before->name(); });
    if (same_name == next->families.end()) {
      lost.dropped.push_back(before->name());
    } else if (*same_name != before) {
      lost.relabelled.push_back(before->name());
    }
  }
  {
    // A batch handed over is counted with the families it was classified for.
    std::unique_lock batch(batch_mu_);
    // Waits without AwaitApplied on purpose of ownership: an error of the counting thread stays in
    // failure_ for the thread that gives the lines.
    batch_cv_.wait(batch, [this] { return handed_lines_ == 0; });
  }
  Install(std::move(next));
  // Lowered while active_mu_ is still held, so a thread in Activate cannot test the old value and
  // then miss the notification. With two switches pending the first leaves 1 here, and counting
  // resumes after the second.
  switches_waiting_.fetch_sub(1);
  active.unlock();
  switched_cv_.notify_all();
  return lost;
}

std::shared_ptr<const classify::RuleSet> VigilonCollector::rules() const {
  return Published()->rules;
}

void VigilonCollector::Activate() {
  // After the first line the lock is normally still held, so the usual cost per line is one
  // relaxed load. A switch noticed a line late is simply served at the next line.
  if (!active_.owns_lock()) active_.lock();
  if (switches_waiting_.load(std::memory_order_relaxed) == 0) return;
  // SwitchRules waits for this thread: what waits is counted with the rules before.
  FlushActive();
  // The wait releases active_mu_, which lets SwitchRules in. counting_ may be another object
  // afterwards, so callers must read it after Activate, not before.
  switched_cv_.wait(active_, [this] { return switches_waiting_.load() == 0; });
}

void VigilonCollector::Count(const classify::Match& match) {
  Activate();
  const classify::RuleSet& rules = *counting_->rules;
  const auto rule = static_cast<std::uint32_t>(match.kind);
  classify::RuleMatch counted{.rule = rule, .family = rules.rules()[rule].family};
  // The family decides how many of the two values below count: with one label, just the user does.
  counted.label_count =
      static_cast<std::uint32_t>(rules.families()[counted.family].label_names.size());
  counted.label_values[0] = match.user;
  counted.label_values[1] = match.ip_address;
  CountNow(counted);
}

// The series grows by the number of repeats but the rule by 1: a line that stands for 5 repeats
// adds 5 to its series and is still one matched line.
void VigilonCollector::CountNow(const classify::RuleMatch& match) {
  counting_->families[match.family]->Add(match.values(), match.repeats);
  AddRelaxed(*counting_->rule_matches[match.rule], 1);
}

void VigilonCollector::CountLine(std::string_view line) {
  Activate();
  if (!counting_->rules->Classify(line, timestamps_, match_)) {
    if (count_unmatched_) CountUnmatched(line);
    return;
  }
  CountNow(match_);
  // A plain load and store replaces an atomic addition, which is enough while a single thread
  // writes this counter.
  lines_matched_.store(lines_matched_.load(std::memory_order_relaxed) + 1,
                       std::memory_order_relaxed);
}

void VigilonCollector::CountLineLater(std::string_view line) {
  Activate();
  // A long line takes a while to classify: the counts that wait are served first.
  if (line.size() >= kLongLine && lines_waiting_ > 0) FlushActive();
  if (!counting_->rules->Classify(line, timestamps_, match_)) {
    if (count_unmatched_) CountUnmatched(line);
    return;
  }
  // The label values are packed into the family's own buffer during this call, so the caller may
  // reuse the line's memory as soon as it returns.
  CounterFamily& family = *counting_->families[match_.family];
  if (match_.repeats == 1) {
    family.IncrementLater(match_.values());
  } else {
    family.Add(match_.values(), match_.repeats);  // rare: not worth a place in the batch
  }
  ++rule_lines_waiting_[match_.rule];
  // Repeated lines counted directly above are included here too, so a batch of 256 lines may hold
  // fewer than 256 waiting increments.
  if (++lines_waiting_ >= kLinesPerBatch) HandOver();
}

void VigilonCollector::CountUnmatched(std::string_view line) {
  // Uses what the failed Classify left in match_, so this has to run before another line is
  // classified. Lines without a recognised header are left out.
  const std::size_t message = match_.message_offset;
  if (message == classify::kNoHeader) return;
  if (const std::optional<std::size_t> program = classify::AuthProgramOfLine(line, message)) {
    std::atomic<std::uint64_t>& count = unmatched_[*program];
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
}

VigilonCollector::UnmatchedLines VigilonCollector::unmatched_lines() const {
  UnmatchedLines lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    lines[i] = unmatched_[i].load(std::memory_order_relaxed);
  }
  return lines;
}

void VigilonCollector::Flush() {
  // Leaves the lock as it was found: a caller in the middle of its lines keeps it, while one that
  // had already caught up does not block a later SwitchRules.
  const bool held = active_.owns_lock();
  if (!held) active_.lock();
  FlushActive();
  if (!held) active_.unlock();
}

void VigilonCollector::CaughtUp() {
  // Unlocks through a destructor, so active_mu_ is also released when Flush throws an error of the
  // counting thread.
  struct Release {
    std::unique_lock<std::mutex>& active;
    ~Release() {
      if (active.owns_lock()) active.unlock();
    }
  } release{active_};
  Flush();
}

// Needs active_mu_ held. The batch handed over earlier has to finish first, which also brings up
// its error before more is counted.
void VigilonCollector::FlushActive() {
  {
    std::unique_lock lock(batch_mu_);
    AwaitApplied(lock);
  }
  // The counting thread is idle: a part batch is applied here rather than woken for.
  if (lines_waiting_ == 0) return;
  for (const std::shared_ptr<CounterFamily>& f : counting_->families) f->Flush();
  for (std::size_t i = 0; i < rule_lines_waiting_.size(); ++i) {
    AddRelaxed(*counting_->rule_matches[i], std::exchange(rule_lines_waiting_[i], 0));
  }
  // An atomic addition here, unlike in CountLine, because the counting thread adds to the same
  // counter for its batches.
  lines_matched_.fetch_add(lines_waiting_, std::memory_order_relaxed);
  lines_waiting_ = 0;
}

void VigilonCollector::HandOver() {
  std::unique_lock lock(batch_mu_);
  // At most one batch is in flight: when counting falls behind, the caller waits here instead of
  // piling up memory.
  AwaitApplied(lock);
  const std::vector<std::shared_ptr<CounterFamily>>& families = counting_->families;
  for (std::size_t i = 0; i < families.size(); ++i) families[i]->TakeWaiting(handed_[i]);
  // The counting thread left its array all zero, so the swap also gives the caller a cleared one
  // for the next batch.
  std::swap(handed_rule_lines_, rule_lines_waiting_);
  handed_counting_ = counting_;
  handed_lines_ = lines_waiting_;
  lines_waiting_ = 0;
  // Started on first use, so a collector that never fills a batch has no thread. The new thread
  // blocks on batch_mu_ until this function returns.
  if (!counting_thread_.joinable()) counting_thread_ = std::thread([this] { RunCountingThread(); });
  batch_cv_.notify_all();
}

void VigilonCollector::AwaitApplied(std::unique_lock<std::mutex>& lock) {
  batch_cv_.wait(lock, [this] { return handed_lines_ == 0; });
  // The exchange clears the error as it is taken, so each one is thrown once and counting can go
  // on afterwards.
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void VigilonCollector::RunCountingThread() {
  std::unique_lock lock(batch_mu_);
  for (;;) {
    batch_cv_.wait(lock, [this] { return stopping_ || handed_lines_ > 0; });
    const std::size_t lines = handed_lines_;
    // Zero lines here means stopping_ woke the thread. A batch still pending at that moment is
    // applied first, and the next round ends the loop.
    if (lines == 0) return;
    const Counting& counting = *handed_counting_;
    // Applied without the lock: handed_lines_ is still above zero, which keeps the other thread
    // away from the handed-over data.
    lock.unlock();
    std::exception_ptr failure;
    try {
      for (std::size_t i = 0; i < counting.families.size(); ++i) {
        counting.families[i]->Apply(handed_[i]);
      }
      for (std::size_t i = 0; i < handed_rule_lines_.size(); ++i) {
        AddRelaxed(*counting.rule_matches[i], std::exchange(handed_rule_lines_[i], 0));
      }
      lines_matched_.fetch_add(lines, std::memory_order_relaxed);
    } catch (...) {
      failure = std::current_exception();
      // What is left of the batch is discarded, so that the next hand-over starts with empty
      // buffers. Increments applied before the error stay counted.
      for (CounterFamily::Waiting& waiting : handed_) {
        waiting.ends.clear();
      }
      std::fill(handed_rule_lines_.begin(), handed_rule_lines_.end(), 0);
    }
    lock.lock();
    // Set in the same locked section that zeroes handed_lines_, so whoever sees the batch finished
    // also sees its error.
    failure_ = failure;
    handed_lines_ = 0;
    batch_cv_.notify_all();
  }
}

VigilonCollector::~VigilonCollector() {
  if (!counting_thread_.joinable()) return;
  {
    std::lock_guard lock(batch_mu_);
    // Set under the mutex, so the thread cannot check the flag and fall asleep in between. Lines
    // of a part batch are not applied here; that takes a Flush beforehand.
    stopping_ = true;
  }
  batch_cv_.notify_all();
  counting_thread_.join();
}

void VigilonCollector::BoundSeries(std::size_t max_series, std::int64_t ttl) {
  // Stored before the current families are changed, because CountingFor reads these values for
  // families that a later rule set brings.
  max_series_.store(max_series);
  ttl_.store(ttl);
  for (const std::shared_ptr<CounterFamily>& f : Published()->families) {
    f->SetSeriesLimit(max_series, FoldedFirst(f->label_names()));
    f->SetSeriesTtl(ttl);
  }
}

void VigilonCollector::DropIdleSeries() {
  for (const std::shared_ptr<CounterFamily>& f : Published()->families) f->DropIdle();
}

void VigilonCollector::ForEachFamily(const std::function<void(const CounterFamily&)>& visit) const {
  for (const std::shared_ptr<CounterFamily>& f : Published()->families) visit(*f);
}

// The pointer owns nothing: a SwitchRules that drops the family can end its life.
CounterFamily* VigilonCollector::FindFamily(std::string_view name) {
  for (const std::shared_ptr<CounterFamily>& f : Published()->families) {
    if (f->name() == name) return f.get();
  }
  return nullptr;
}

void VigilonCollector::ForEachRule(
    const std::function<void(const std::string&, std::uint64_t)>& visit) const {
  // Holding one Counting for the whole walk keeps names and counters from the same rule set, even
  // when a switch happens meanwhile.
  const std::shared_ptr<const Counting> counting = Published();
  const std::vector<classify::RuleSet::Rule>& rules = counting->rules->rules();
  for (std::size_t i = 0; i < rules.size(); ++i) {
    visit(rules[i].name, counting->rule_matches[i]->load(std::memory_order_relaxed));
  }
}

void VigilonCollector::Collect(std::vector<exposition::MetricFamily>& sink) const {
  ForEachFamily([&sink](const CounterFamily& f) { f.Collect(sink); });
}

// Families without any series are listed too, whereas Collect adds nothing for them.
void VigilonCollector::Describe(std::vector<Descriptor>& sink) const {
  ForEachFamily([&sink](const CounterFamily& f) {
    sink.push_back({f.name(), f.help(), f.label_names()});
  });
}

std::shared_ptr<VigilonCollector> NewVigilonCollector(classify::Timestamps timestamps) {
  return std::make_shared<VigilonCollector>(timestamps);
}

std::shared_ptr<VigilonCollector> NewVigilonCollector(
    std::shared_ptr<const classify::RuleSet> rules, classify::Timestamps timestamps) {
  return std::make_shared<VigilonCollector>(std::move(rules), timestamps);
}

}  // namespace vigilon::metrics
