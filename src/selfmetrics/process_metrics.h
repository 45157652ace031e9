// The standard process figures of the exporter, read from /proc/self as the Prometheus
// client libraries define them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vigilon::selfmetrics {

// The fields of /proc/<pid>/stat the process figures need, in clock ticks and pages.
struct ProcStat {
  std::uint64_t user_ticks = 0;    // utime
  std::uint64_t system_ticks = 0;  // stime
  std::uint64_t start_ticks = 0;   // starttime, since boot
  std::uint64_t rss_pages = 0;     // rss
};

// Parses the one line of /proc/<pid>/stat; nullopt when it is malformed.
std::optional<ProcStat> ParseProcStat(std::string_view text);
// The boot time in seconds since the epoch, from the "btime" line of /proc/stat.
std::optional<std::uint64_t> ParseBootTime(std::string_view text);

// Each figure is nullopt when it could not be read.
struct ProcessMetrics {
  std::optional<double> cpu_seconds;            // user and system time
  std::optional<double> resident_memory_bytes;  // resident set size
  std::optional<double> open_fds;               // entries of /proc/self/fd
  std::optional<double> start_time_seconds;     // since the epoch
};

ProcessMetrics ReadProcessMetrics();

}  // namespace vigilon::selfmetrics
