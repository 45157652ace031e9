// The line format of the log file: a template whose placeholders are filled from the entry.
#pragma once

#include <string>

#include "logger/entry_formatter.h"

namespace vigilon::logger {

class Formatter : public EntryFormatter {
 public:
  // Layout of %time% in strftime(3) notation; empty selects RFC 3339 with the fraction.
  std::string TimestampFormat;
  // Line template; empty selects kDefaultLogFormat.
  std::string LogFormat;

  static constexpr std::string_view kDefaultLogFormat =
      "[%levelname%] %time%  [%filename%:%lineno%]: %extends% %message%\n";

  // Keeps no state between calls.
  std::string Format(const Entry& entry) override;
};

}  // namespace vigilon::logger
