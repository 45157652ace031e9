/*
 * Gathers CPU time, resident memory, open descriptors and start time from /proc and sysconf.
 * ReadProcessMetrics drives the helpers, which report failure as nullopt, so an unreadable source
 * leaves its figures unset rather than failing the whole reading. CPU time, memory and start time
 * depend on /proc/self/stat; the descriptor count does not.
 */
#include "selfmetrics/process_metrics.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace vigilon::selfmetrics {

namespace {

// /proc files report a size of 0, so they are read until their end.
std::optional<std::string> ReadProcFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

std::optional<std::uint64_t> ParseUnsigned(std::string_view text) {
  std::uint64_t value = 0;
  // from_chars skips no blanks and takes no sign here, and the end check refuses trailing text, so
  // "", "-1" and "12x" give nullopt, as does a number beyond 64 bits.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::size_t> CountOpenFds() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  std::size_t count = 0;
  while (const dirent* entry = readdir(dir)) {
    // Leaves out "." and ".."; the descriptor that opendir holds is itself listed and counted.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace

std::optional<ProcStat> ParseProcStat(std::string_view text) {
  // The command name in parentheses may itself hold spaces and parentheses; the fields
  // after its last ")" are field 3 (the state) onwards, so field n is at n - 3.
  const auto close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view fields[22];  // fields 3 to 24
  std::string_view rest = text.substr(close + 1);
  for (std::string_view& field : fields) {
    const auto begin = rest.find_first_not_of(" \n");
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    // Without a blank after the field, find_first_of gives npos, which min turns into the rest's
    // length.
    const auto end = std::min(rest.find_first_of(" \n"), rest.size());
    field = rest.substr(0, end);
    rest.remove_prefix(end);
  }
  // For "7 (a b) S 1 ..." fields[0] is "S", so field 14 sits at index 11.
  const auto user = ParseUnsigned(fields[14 - 3]);
  const auto system = ParseUnsigned(fields[15 - 3]);
  const auto start = ParseUnsigned(fields[22 - 3]);
  const auto rss = ParseUnsigned(fields[24 - 3]);
  if (!user || !system || !start || !rss) return std::nullopt;
  return ProcStat{
      .user_ticks = *user, .system_ticks = *system, .start_ticks = *start, .rss_pages = *rss};
}

std::optional<std::uint64_t> ParseBootTime(std::string_view text) {
  constexpr std::string_view kKey = "btime ";
  for (std::size_t at = 0; at < text.size();) {
    const auto end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    // The first matching line decides, even when its number does not parse.
    if (line.starts_with(kKey)) return ParseUnsigned(line.substr(kKey.size()));
    // After a last line without a line end this is size + 1, which still ends the loop.
    at = end + 1;
  }
  return std::nullopt;
}

ProcessMetrics ReadProcessMetrics() {
  ProcessMetrics metrics;
  if (auto fds = CountOpenFds()) metrics.open_fds = static_cast<double>(*fds);

  const auto stat_text = ReadProcFile("/proc/self/stat");
  const auto stat = stat_text ? ParseProcStat(*stat_text) : std::nullopt;
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  if (!stat || ticks_per_second <= 0) return metrics;
  const auto ticks = static_cast<double>(ticks_per_second);

  metrics.cpu_seconds = static_cast<double>(stat->user_ticks + stat->system_ticks) / ticks;
  if (const long page_size = sysconf(_SC_PAGESIZE); page_size > 0) {
    metrics.resident_memory_bytes =
        static_cast<double>(stat->rss_pages) * static_cast<double>(page_size);
  }
  const auto system_stat = ReadProcFile("/proc/stat");
  if (auto boot = system_stat ? ParseBootTime(*system_stat) : std::nullopt) {
    // Start ticks count from boot: boot time 1000 and 250 ticks at 100 per second give 1002.5.
    metrics.start_time_seconds =
        static_cast<double>(*boot) + static_cast<double>(stat->start_ticks) / ticks;
  }
  return metrics;
}

}  // namespace vigilon::selfmetrics
