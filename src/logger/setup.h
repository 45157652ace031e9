// Setting up the process-wide logger: the default set-up on standard error, the switch to
// the rotating log file, and the texts written both to standard output or error and to
// the log.
#pragma once

#include <memory>
#include <source_location>
#include <string_view>

#include "logger/file_rotator.h"
#include "logger/log.h"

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

// Logs the message at the level and writes it to standard error too, in the text form of
// the default set-up whatever the threshold: for what an operator must find in the service
// manager's journal as well as in the log file, such as the outcome of a reload.
void LogAlsoToStderr(Level level, std::string message,
                     std::source_location where = std::source_location::current());

}  // namespace vigilon::logger
