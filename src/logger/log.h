// The process-wide levelled logger: levels, the threshold, and the logging calls that
// every part of the exporter uses. Entries are formatted and written under one lock.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "common/error.h"

namespace vigilon::logger {

// A lower number is more severe.
enum class Level : std::uint32_t {
  Panic = 0,
  Fatal = 1,
  Error = 2,
  Warning = 3,
  Info = 4,
  Debug = 5,
  Trace = 6,
};

// Source location of a logging call, taken from the call site.
struct Caller {
  const char* file = nullptr;
  int line = 0;
};

// A time point with the reading of the monotonic clock it may carry.
struct TimeValue {
  std::chrono::system_clock::time_point wall;
  bool has_monotonic = false;
  std::chrono::steady_clock::duration monotonic{};
};

// Values a field of an entry may hold. The log file writes only text, truth values,
// signed 64-bit integers and time points; the others leave no trace there.
using FieldValue =
    std::variant<std::string, bool, std::int64_t, TimeValue, Error, double, std::uint64_t>;
using Fields = std::map<std::string, FieldValue>;

// Threshold test; atomic, no lock.
bool Enabled(Level level);
void SetLevel(Level level);
Level GetLevel();

// Logs one already-composed message. Callers normally use the macros below, which test
// the threshold first so that suppressed messages cost nothing.
void Log(Level level, Caller caller, std::string message, const Fields& fields = {});

namespace detail {
template <class T>
constexpr bool is_text_v = std::is_convertible_v<const T&, std::string_view>;

template <class T>
void AppendValue(std::string& out, const T& value) {
  if constexpr (is_text_v<T>) {
    out += std::string_view(value);
  } else {
    fmt::format_to(std::back_inserter(out), "{}", value);
  }
}
}  // namespace detail

// Concatenates the values' default texts, with one space between two neighbours only
// when neither of them is text ("Failed: " followed by an error joins with no space).
template <class First, class... Rest>
std::string Compose(const First& first, const Rest&... rest) {
  std::string out;
  detail::AppendValue(out, first);
  [[maybe_unused]] bool previous_is_text = detail::is_text_v<First>;
  (
      [&] {
        constexpr bool is_text = detail::is_text_v<Rest>;
        if (!previous_is_text && !is_text) out += ' ';
        detail::AppendValue(out, rest);
        previous_is_text = is_text;
      }(),
      ...);
  return out;
}

}  // namespace vigilon::logger

#define VIGILON_LOG_CALLER (::vigilon::logger::Caller{__FILE__, __LINE__})

// Log at a level with a list of values: LOG_AT(Error, "Failed to open config file: ", err)
#define LOG_AT(level, ...)                                                        \
  do {                                                                            \
    if (::vigilon::logger::Enabled(::vigilon::logger::Level::level))              \
      ::vigilon::logger::Log(::vigilon::logger::Level::level, VIGILON_LOG_CALLER, \
                             ::vigilon::logger::Compose(__VA_ARGS__));            \
  } while (0)

// Log at a level with a format: LOGF_AT(Error, "SetUp error: {}", err)
#define LOGF_AT(level, ...)                                                       \
  do {                                                                            \
    if (::vigilon::logger::Enabled(::vigilon::logger::Level::level))              \
      ::vigilon::logger::Log(::vigilon::logger::Level::level, VIGILON_LOG_CALLER, \
                             ::fmt::format(__VA_ARGS__));                         \
  } while (0)

// Log with fields, then a list of values: LOG_FIELDS_AT(Error, fields, "Failed ...")
#define LOG_FIELDS_AT(level, fields, ...)                                         \
  do {                                                                            \
    if (::vigilon::logger::Enabled(::vigilon::logger::Level::level))              \
      ::vigilon::logger::Log(::vigilon::logger::Level::level, VIGILON_LOG_CALLER, \
                             ::vigilon::logger::Compose(__VA_ARGS__), (fields));  \
  } while (0)

#define LOG_ERROR(...) LOG_AT(Error, __VA_ARGS__)
#define LOG_WARN(...) LOG_AT(Warning, __VA_ARGS__)
#define LOG_INFO(...) LOG_AT(Info, __VA_ARGS__)
#define LOG_DEBUG(...) LOG_AT(Debug, __VA_ARGS__)
#define LOG_ERRORF(...) LOGF_AT(Error, __VA_ARGS__)
#define LOG_WARNF(...) LOGF_AT(Warning, __VA_ARGS__)
#define LOG_INFOF(...) LOGF_AT(Info, __VA_ARGS__)
#define LOG_DEBUGF(...) LOGF_AT(Debug, __VA_ARGS__)
// Formatted print: a format at info level.
#define LOG_PRINTF(...) LOGF_AT(Info, __VA_ARGS__)
