// Choosing and opening the line source that the collector's configuration asks for.
#pragma once

#include <memory>
#include <optional>

#include "classify/timestamps.h"
#include "common/error.h"
#include "config/collector_config.h"
#include "source/line_source.h"

namespace vigilon::source {

// Opens the source the record names, ready to Run: the log file at VigilonPath (the
// error is the file's: "open /var/log/auth.log: no such file or directory"), or the
// systemd journal, the local one or the one in JournalDir (the error says which journal
// cannot be read and why). With start_at, a file is read from there when it still
// names the file at VigilonPath, and the journal after the entry of the cursor; a
// position of the other kind of source is left aside.
Result<std::unique_ptr<LineSource>> OpenLineSource(const config::collector::Config& config,
                                                   std::optional<SourcePosition> start_at = {});

// The time stamps that the lines of the source the record names begin with: those the
// record accepts for a file; the traditional one for the journal, whose source writes
// each entry's header itself.
classify::Timestamps LineTimestamps(const config::collector::Config& config);

}  // namespace vigilon::source
