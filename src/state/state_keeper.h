// Keeps the counts of the collector across restarts: restores them at start-up, and saves
// them together with the source's position once the source has first caught up, then
// every 10 s while lines come, and at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"
#include "config/collector_config.h"
#include "metrics/auth_collector.h"
#include "source/line_source.h"
#include "state/saved_state.h"

namespace vigilon::state {

// Which source a state belongs to, so that a state saved for another one is never applied.
struct SourceId {
  std::string kind;      // kFileSource or kJournalSource
  std::string identity;  // the path of the file followed; the journal directory, empty for
                         // the local journal
};

// The source the collector's record names.
SourceId SourceIdOf(const config::collector::Config& config);

class StateKeeper {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kSaveInterval{10};

  StateKeeper(std::string path, SourceId source, metrics::VigilonCollector& collector);

  // Reads the state file. When it is sound and was saved for this source, adds its counts
  // to the families of the same name and label names and returns where the source stood.
  // A saved family the collector lacks, or has with other label names (the rule set or
  // the rule files changed since), is left out with a warning. A missing file is a first
  // start; any other problem (a file that is not a regular file among them) is logged as
  // a warning and restores nothing at all.
  std::optional<source::SourcePosition> Restore();

  // On the source thread after each line: saves the counts with where the source stands
  // (its file_position or journal_position) once kSaveInterval has passed since the last
  // save. The two belong together because no line is counted in between.
  void AfterLine(const source::LineSource& source);
  // On the source thread whenever the source has handed out every line it has: the first
  // time, saves what was counted, so that a process killed soon after start (a crash
  // loop) goes on from there rather than from an older save.
  void CaughtUp(const source::LineSource& source);
  // On the source thread once Run has returned: saves what the last save left out. A
  // save that cannot be made is a warning.
  void AtEnd(const source::LineSource& source);

 private:
  enum class Due { kPeriodic, kFinal };
  void Save(const source::LineSource& source, Due due);
  SavedState Snapshot(const source::SourcePosition& position) const;
  // Why the state cannot be applied to this source and collector; nullopt when it can.
  std::optional<std::string> Mismatch(const SavedState& state) const;

  // The family of the collector the saved one goes to; null when there is none.
  metrics::CounterFamily* FamilyFor(const SavedFamily& saved) const;

  const std::string path_;
  const SourceId source_;
  metrics::VigilonCollector& collector_;
  std::uint64_t unsaved_lines_ = 0;
  bool caught_up_ = false;
  Clock::time_point next_save_ = Clock::now() + kSaveInterval;
};

}  // namespace vigilon::state
