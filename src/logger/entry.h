// One log entry as the formatters see it, and the printed names of the levels.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "logger/log.h"

namespace vigilon::logger {

class Writer;

struct Entry {
  std::chrono::system_clock::time_point time;  // shown in the process's local time zone
  Level level = Level::Info;
  std::string message;
  Fields fields;
  std::optional<Caller> caller;  // present only while the logger reports callers
  bool reports_caller = false;   // whether the producing logger reports callers
  const Writer* output =
      nullptr;  // where the entry is going; the text form asks it about terminals
};

// "panic" ... "trace" for the seven levels, "unknown" for any other number.
std::string_view LevelName(Level level);

// The default text of a field value: text as it is, "true"/"false", decimal numbers, an
// error's message, a time point as in TimeValueText.
std::string FieldText(const FieldValue& value);

}  // namespace vigilon::logger
