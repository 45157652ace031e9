// Texts of a time point in the process's local time zone, as the formatters write them.
#pragma once

#include <chrono>
#include <string>

#include "logger/log.h"

namespace vigilon::logger {

// RFC 3339 with the fraction of the second trimmed of trailing zeros (no point when it is
// zero) and "Z" for a zero offset: 2024-03-03T10:15:01.25+08:00, 2024-03-03T02:15:01Z.
std::string Rfc3339Nano(std::chrono::system_clock::time_point time);

// RFC 3339 with whole seconds: 2024-03-03T10:15:01+08:00.
std::string Rfc3339(std::chrono::system_clock::time_point time);

// The default text of a time point: 2024-03-03 10:15:01.25 +0800 CST, followed by
// " m=+0.000000001" when it carries a monotonic reading.
std::string TimeValueText(const TimeValue& value);

// The time through an strftime(3) layout.
std::string StrftimeText(std::chrono::system_clock::time_point time, const std::string& layout);

}  // namespace vigilon::logger
