/*
 * Keeps the counts and the source's position together in one file, so that a restart neither
 * counts a line twice nor misses one. Restore checks the whole saved state before it touches the
 * collector, then returns the position from which reading goes on. While the source runs,
 * AfterLine and CaughtUp decide when a periodic save is due, and AtEnd makes the last one. All
 * three go through Save, which asks for the position first, flushes the collector and only then
 * takes the snapshot.
 */
#include "state/state_keeper.h"

#include <unistd.h>

#include <cerrno>
#include <set>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "logger/log.h"
#include "state/atomic_file.h"

namespace vigilon::state {

namespace {

std::string_view KindOf(const source::SourcePosition& position) {
  return std::holds_alternative<source::JournalPosition>(position) ? kJournalSource : kFileSource;
}

// Where the source stands just after the last line it handed out, whatever its kind.
std::optional<source::SourcePosition> PositionOf(const source::LineSource& source) {
  // A source overrides the call for its own kind and inherits nullopt for the other, so the order
  // of the two does not matter.
  if (auto file = source.file_position()) return *file;
  if (auto journal = source.journal_position()) return *journal;
  return std::nullopt;
}

}  // namespace

SourceId SourceIdOf(const config::collector::Config& config) {
  if (config.Source == config::collector::SourceKind::kJournal)
    return {std::string(kJournalSource), config.JournalDir};
  return {std::string(kFileSource), config.VigilonPath};
}

StateKeeper::StateKeeper(std::string path, SourceId source, metrics::VigilonCollector& collector)
    : path_(std::move(path)), source_(std::move(source)), collector_(collector) {}

// Saved values carry no label names of their own and are matched by place, so the names must agree
// in order as well as in text.
metrics::CounterFamily* StateKeeper::FamilyFor(const SavedFamily& saved) const {
  metrics::CounterFamily* family = collector_.FindFamily(saved.name);
  return family && family->label_names() == saved.label_names ? family : nullptr;
}

std::optional<source::SourcePosition> StateKeeper::Restore() {
  // Only a missing file counts as a first start. Another failure of access, such as a denied
  // directory, goes on to ReadWholeFile, whose error ends up in the warning below.
  if (::access(path_.c_str(), F_OK) != 0 && errno == ENOENT) {
    LOG_INFOF("No saved state at {}: counting from the start", path_);
    return std::nullopt;
  }
  Result<std::string> bytes = ReadWholeFile(path_);
  // A read error is carried into the state's result, so that one test below covers both reading
  // and decoding.
  Result<SavedState> state = bytes ? DecodeState(*bytes) : Result<SavedState>(bytes.error());
  std::optional<std::string> problem;
  if (!state) {
    problem = state.error().message();
  } else {
    problem = Mismatch(*state);
  }
  if (problem) {
    LOG_WARNF("Ignoring the saved state {}: {}; counting from the start", path_, *problem);
    return std::nullopt;
  }
  std::vector<std::string_view> values;
  for (const SavedFamily& saved : state->families) {
    metrics::CounterFamily* family = FamilyFor(saved);
    if (!family) {
      LOG_WARNF(
          "The counts saved for {} are not restored: no rule counts in a family of that "
          "name with the labels {}",
          saved.name, fmt::join(saved.label_names, ", "));
      // The position is still returned, so lines before it are not read again and this family goes
      // without their counts.
      continue;
    }
    for (const SavedChild& child : saved.children) {
      values.assign(child.label_values.begin(), child.label_values.end());
      family->Add(values, child.count);
    }
  }
  LOG_INFOF("Restored the counts saved in {}", path_);
  return state->position;
}

std::optional<std::string> StateKeeper::Mismatch(const SavedState& state) const {
  if (state.source_kind != source_.kind || state.source_identity != source_.identity) {
    // The local journal has no identity to show.
    return fmt::format("saved for another source ({}{}{})", state.source_kind,
                       state.source_identity.empty() ? "" : " ", state.source_identity);
  }
  const auto* journal =
      state.position ? std::get_if<source::JournalPosition>(&*state.position) : nullptr;
  // Without a position, or with an empty cursor, reading would start at the beginning and count
  // again what the restored counts already hold.
  if (!state.position || (journal && journal->cursor.empty()))
    return std::string("no position saved");
  // The kind is saved as text beside the position, so the two can disagree: "journal" with a
  // FilePosition is refused here, as OpenLineSource would leave that position aside and start
  // over.
  if (KindOf(*state.position) != state.source_kind)
    return fmt::format("a position of the {} source saved", KindOf(*state.position));
  std::set<std::string_view> seen;
  for (const SavedFamily& saved : state.families) {
    if (!seen.insert(saved.name).second) return fmt::format("family {} saved twice", saved.name);
  }
  return std::nullopt;
}

void StateKeeper::AfterLine(const source::LineSource& source) {
  ++unsaved_lines_;
  // The clock is looked at only when a line arrives, so the last lines of a burst may stay unsaved
  // until the next line or AtEnd.
  if (Clock::now() >= next_save_) Save(source, Due::kPeriodic);
}

void StateKeeper::CaughtUp(const source::LineSource& source) {
  // Only the first call can save, once the lines already waiting at the start are through; later
  // ones leave saving to AfterLine and AtEnd.
  if (caught_up_) return;
  caught_up_ = true;
  if (unsaved_lines_ > 0) Save(source, Due::kPeriodic);
}

void StateKeeper::AtEnd(const source::LineSource& source) {
  if (unsaved_lines_ > 0) Save(source, Due::kFinal);
}

void StateKeeper::Save(const source::LineSource& source, Due due) {
  // Set before anything can fail, so that a failing save is tried again after the interval and not
  // at every line.
  next_save_ = Clock::now() + kSaveInterval;
  std::optional<source::SourcePosition> position = PositionOf(source);
  if (!position) {
    // A source may be unable to tell for a while (lines of a moved file and of the new
    // one both counted in part): a periodic save waits for the next time.
    if (due == Due::kFinal)
      LOG_WARN("Failed to save the state: the source cannot tell where it stands");
    return;
  }
  // The position is just after the last line handed out: the counts saved with it are
  // those of every line up to there, the ones still waiting in a batch too.
  collector_.Flush();
  if (Status error = ReplaceFileAtomically(path_, EncodeState(Snapshot(*position)))) {
    LOG_WARNF("Failed to save the state: {}", error->message());
    return;
  }
  // Reached only after a successful save: after a failed one the count stays above zero, and AtEnd
  // tries once more.
  unsaved_lines_ = 0;
}

SavedState StateKeeper::Snapshot(const source::SourcePosition& position) const {
  SavedState state{
      .source_kind = source_.kind, .source_identity = source_.identity, .position = position};
  collector_.ForEachFamily([&state](const metrics::CounterFamily& family) {
    SavedFamily& saved = state.families.emplace_back();
    saved.name = family.name();
    saved.label_names = family.label_names();
    family.ForEachChild([&](std::span<const std::string_view> values, std::uint64_t count) {
      saved.children.push_back({{values.begin(), values.end()}, count});
    });
  });
  return state;
}

}  // namespace vigilon::state
