// Setting up the process-wide logger: the default set-up on standard error, the switch to
// the rotating log file, and the text written both to standard output and to the log.
#pragma once

#include <memory>
#include <source_location>
#include <string_view>

#include "logger/file_rotator.h"

namespace vigilon::logger {

// First step of the entry function: threshold info, the text form without timestamps on
// standard error.
void InitDefaultLog();

// With a rotator: callers reported, the line Formatter with default settings, the rotator
// as output. Then the threshold from the level word ("info", "warn", "debug", in any case);
// any other word gives warning and two warnings saying so. Cannot fail.
void Init(std::shared_ptr<FileRotator> rotator, std::string_view level_text);

// Writes the text to standard output exactly as given, then logs it at info.
// The log entry names the caller of LogOutput, not the logger.
void LogOutput(std::string_view text, std::source_location where = std::source_location::current());

}  // namespace vigilon::logger
