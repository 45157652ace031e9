/*
 * Builds a log file line by filling the placeholders of a template one after another. Each step
 * replaces the first match in the line as it stands by then, including text put in earlier, so the
 * order of the steps matters.
 */
#include "logger/line_formatter.h"

#include "logger/time_text.h"

namespace vigilon::logger {
namespace {

// Replaces the first occurrence only; a missing placeholder is skipped.
void ReplaceFirst(std::string& text, std::string_view placeholder, std::string_view value) {
  const auto at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

std::string UpperLevelName(Level level) {
  std::string name(LevelName(level));
  for (char& c : name) c = static_cast<char>(c - 'a' + 'A');  // level names are lower-case ASCII
  return name;
}

// Only text, truth values, 64-bit signed integers and time points are written to the file.
bool IsWrittenToFile(const FieldValue& value) {
  return std::holds_alternative<std::string>(value) || std::holds_alternative<bool>(value) ||
         std::holds_alternative<std::int64_t>(value) || std::holds_alternative<TimeValue>(value);
}

}  // namespace

std::string Formatter::Format(const Entry& entry) {
  std::string line(LogFormat.empty() ? kDefaultLogFormat : std::string_view(LogFormat));

  ReplaceFirst(line, "%time%",
               TimestampFormat.empty() ? Rfc3339Nano(entry.time)
                                       : StrftimeText(entry.time, TimestampFormat));
  ReplaceFirst(line, "%message%", entry.message);
  ReplaceFirst(line, "%levelname%", UpperLevelName(entry.level));
  // The null test matters because the file name is turned into a string view below.
  if (entry.reports_caller && entry.caller && entry.caller->file != nullptr) {
    ReplaceFirst(line, "%lineno%", std::to_string(entry.caller->line));
    ReplaceFirst(line, "%filename%", entry.caller->file);
  } else {
    // Without a caller the whole bracket goes, but only if the template spells it exactly like
    // this.
    ReplaceFirst(line, "[%filename%:%lineno%]", "");
  }
  for (const auto& [key, value] : entry.fields) {
    if (!IsWrittenToFile(value)) continue;
    // The placeholder is put back behind each pair so that the next one follows it: a=1 and b=true
    // give "a=1 b=true ", in key order, before the last step drops the placeholder.
    ReplaceFirst(line, "%extends%", key + "=" + FieldText(value) + " %extends%");
  }
  ReplaceFirst(line, "%extends%", "");
  return line;
}

}  // namespace vigilon::logger
