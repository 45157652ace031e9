// Changing the process-wide logger: its output writer, its formatter and whether entries
// record their caller. Each change is made under the logger's lock; a null writer or
// formatter leaves the current one in place.
#pragma once

#include <memory>

#include "logger/entry_formatter.h"
#include "logger/writer.h"

namespace vigilon::logger {

void SetOutput(std::shared_ptr<Writer> output);
void SetFormatter(std::shared_ptr<EntryFormatter> formatter);
void SetReportCaller(bool report);

// Back to the configuration at process start: threshold info, the text form with timestamps
// on standard error, no callers. For tests.
void RestoreDefaults();

}  // namespace vigilon::logger
