// Choosing and opening the line source that the collector's configuration asks for.
#pragma once

#include <memory>
#include <optional>

#include "common/error.h"
#include "config/collector_config.h"
#include "source/line_source.h"

namespace vigilon::source {

// Opens the source the record names, ready to Run. Today that is always the log file
// at VigilonPath; the error is the file's ("open /var/log/auth.log: no such file or
// directory").
// With start_at, reading starts there when it still names the file at VigilonPath.
Result<std::unique_ptr<LineSource>> OpenLineSource(const config::collector::Config& config,
                                                   std::optional<FilePosition> start_at = {});

}  // namespace vigilon::source
