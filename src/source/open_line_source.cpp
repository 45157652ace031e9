/*
 * Turns the collector's record and an optional saved position into one open source behind the
 * LineSource interface. The journal branch returns from inside the switch, while the file branch
 * breaks out to the code below it. An error from either Open is passed on unchanged.
 */
#include "source/open_line_source.h"

#include <utility>

#include "source/file/follower.h"
#include "source/journal/journal_source.h"

namespace vigilon::source {

Result<std::unique_ptr<LineSource>> OpenLineSource(const config::collector::Config& config,
                                                   std::optional<SourcePosition> start_at) {
  // Each kind of source is one branch here, chosen by a key of the collector's record.
  switch (config.Source) {
    case config::collector::SourceKind::kJournal: {
      JournalOptions options;
      options.directory = config.JournalDir;
      // get_if gives null when the variant holds a FilePosition: after_cursor then stays empty,
      // and the journal is read from its first entry. The file branch below tests for its own kind
      // in the same way.
      if (auto* after = start_at ? std::get_if<JournalPosition>(&*start_at) : nullptr)
        options.after_cursor = std::move(after->cursor);
      auto journal = JournalSource::Open(std::move(options));
      if (!journal) return journal.error();
      return std::unique_ptr<LineSource>(std::move(journal.value()));
    }
    case config::collector::SourceKind::kFile:
      break;
  }
  file::FollowerOptions options;
  if (auto* from = start_at ? std::get_if<FilePosition>(&*start_at) : nullptr)
    options.start_at = std::move(*from);
  auto follower = file::Follower::Open(config.VigilonPath, std::move(options));
  if (!follower) return follower.error();
  return std::unique_ptr<LineSource>(std::move(follower.value()));
}

classify::Timestamps LineTimestamps(const config::collector::Config& config) {
  return config.Source == config::collector::SourceKind::kJournal
             ? classify::Timestamps::kTraditional
             : config.Timestamps;
}

}  // namespace vigilon::source
