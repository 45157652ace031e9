/*
 * Breaks a time point into local calendar fields plus the nanoseconds within its second, then
 * appends the parts of the wanted text to one string. The public functions all start with ToLocal;
 * three of them build on the Append helpers, so their dates and offsets come out alike, while
 * StrftimeText hands the fields to strftime. Nothing is kept between calls.
 */
#include "logger/time_text.h"

#include <cstdlib>
#include <ctime>

namespace vigilon::logger {
namespace {

struct LocalTime {
  std::tm tm{};
  long nanos = 0;  // within the second
};

LocalTime ToLocal(std::chrono::system_clock::time_point time) {
  // Rounding down, not toward zero, keeps the remainder non-negative before the epoch too: -0.25 s
  // becomes second -1 and 750000000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  LocalTime local;
  local.nanos = static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(time - seconds).count());
  const std::time_t t = static_cast<std::time_t>(seconds.time_since_epoch().count());
  // The reentrant call fills our own struct, so threads formatting at once share no buffer. It
  // also sets tm_gmtoff and tm_zone, which the zone texts read.
  localtime_r(&t, &local.tm);
  return local;
}

void AppendDate(std::string& out, const std::tm& tm, char separator) {
  fmt::format_to(std::back_inserter(out), "{:04d}-{:02d}-{:02d}{}{:02d}:{:02d}:{:02d}",
                 tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, separator, tm.tm_hour, tm.tm_min,
                 tm.tm_sec);
}

void AppendFraction(std::string& out, long nanos) {
  if (nanos == 0) return;
  // Padding to nine digits keeps leading zeros: 1000 ns becomes "000001000", trimmed to ".000001".
  // Zero has returned already, so a nonzero digit is always found.
  std::string digits = fmt::format("{:09d}", nanos);
  digits.erase(digits.find_last_not_of('0') + 1);
  out += '.';
  out += digits;
}

// The zone offset as sign, hours and minutes, with or without a colon between them.
void AppendOffset(std::string& out, long offset_seconds, bool colon) {
  // Seconds short of a whole minute are dropped. -12600 gives -210 minutes, written as a minus,
  // then 03 and 30.
  long minutes = offset_seconds / 60;
  out += minutes < 0 ? '-' : '+';
  minutes = std::labs(minutes);
  fmt::format_to(std::back_inserter(out), "{:02d}", minutes / 60);
  if (colon) out += ':';
  fmt::format_to(std::back_inserter(out), "{:02d}", minutes % 60);
}

void AppendRfc3339Zone(std::string& out, const std::tm& tm) {
  if (tm.tm_gmtoff == 0) {
    out += 'Z';
  } else {
    AppendOffset(out, tm.tm_gmtoff, true);
  }
}

}  // namespace

std::string Rfc3339Nano(std::chrono::system_clock::time_point time) {
  const LocalTime local = ToLocal(time);
  std::string out;
  AppendDate(out, local.tm, 'T');
  AppendFraction(out, local.nanos);
  AppendRfc3339Zone(out, local.tm);
  return out;
}

std::string Rfc3339(std::chrono::system_clock::time_point time) {
  const LocalTime local = ToLocal(time);
  std::string out;
  AppendDate(out, local.tm, 'T');
  AppendRfc3339Zone(out, local.tm);
  return out;
}

std::string TimeValueText(const TimeValue& value) {
  const LocalTime local = ToLocal(value.wall);
  std::string out;
  AppendDate(out, local.tm, ' ');
  AppendFraction(out, local.nanos);
  out += ' ';
  AppendOffset(out, local.tm.tm_gmtoff, false);
  out += ' ';
  // Without a known abbreviation the offset stands in for it.
  if (local.tm.tm_zone != nullptr && *local.tm.tm_zone != '\0') {
    out += local.tm.tm_zone;
  } else {
    AppendOffset(out, local.tm.tm_gmtoff, false);
  }
  if (value.has_monotonic) {
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(value.monotonic).count();
    // Negated as unsigned, because the lowest signed value has no positive counterpart. The sign
    // is written separately since -500000000 ns has a zero quotient that would lose it: "
    // m=-0.500000000".
    const auto magnitude = nanos < 0 ? -static_cast<unsigned long long>(nanos)
                                     : static_cast<unsigned long long>(nanos);
    fmt::format_to(std::back_inserter(out), " m={}{}.{:09d}", nanos < 0 ? '-' : '+',
                   magnitude / 1'000'000'000, magnitude % 1'000'000'000);
  }
  return out;
}

// A 10-character layout tries 104, 416, 1664, 6656 and 26624 bytes, then gives an empty string. A
// layout above 16368 characters gets no attempt and also yields an empty string.
std::string StrftimeText(std::chrono::system_clock::time_point time, const std::string& layout) {
  const LocalTime local = ToLocal(time);
  // strftime cannot tell a full buffer from an empty result, so grow a few times at most.
  for (std::size_t size = 64 + layout.size() * 4; size <= 64 * 1024; size *= 4) {
    std::string out(size, '\0');
    const std::size_t n = std::strftime(out.data(), out.size(), layout.c_str(), &local.tm);
    if (n > 0) {
      out.resize(n);
      return out;
    }
  }
  return {};
}

}  // namespace vigilon::logger
