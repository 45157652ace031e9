#include "classify/auth_programs.h"

#include <algorithm>

#include "classify/syslog_header.h"
#include "common/ascii.h"

namespace vigilon::classify {
namespace {

constexpr std::size_t kPam = 2;
static_assert(kAuthPrograms[kPam] == "pam");
static_assert(std::is_sorted(kAuthPrograms.begin(), kAuthPrograms.end()));

constexpr bool IsModuleNameByte(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// "pam_MODULE(" or "PAM ", as PAM's own lines begin.
bool IsPamLine(std::string_view message) {
  if (message.size() < 5 || (message[0] != 'p' && message[0] != 'P')) return false;
  if (message.starts_with("PAM ")) return true;
  if (!message.starts_with("pam_")) return false;
  std::size_t at = 4;
  while (at < message.size() && IsModuleNameByte(message[at])) ++at;
  return at > 4 && at < message.size() && message[at] == '(';
}

constexpr std::size_t kNone = kAuthPrograms.size();
constexpr std::size_t kShortestProgram = 2;
constexpr std::size_t kLongestProgram = 12;
// The programs of each length but "pam" (which stands for PAM's lines, whoever writes
// them), kNone after the last.
constexpr auto kByLength = [] {
  std::array<std::array<std::size_t, 4>, kLongestProgram + 1> by_length{};
  for (auto& programs : by_length) programs.fill(kNone);
  for (std::size_t i = 0; i < kAuthPrograms.size(); ++i) {
    if (i == kPam) continue;
    std::array<std::size_t, 4>& programs = by_length[kAuthPrograms[i].size()];
    std::size_t n = 0;
    while (programs[n] != kNone) ++n;
    programs[n] = i;
  }
  return by_length;
}();

}  // namespace

std::optional<std::size_t> AuthProgramOf(std::string_view program, std::string_view message) {
  // Looked up by length first: one or two comparisons for any program, since most lines
  // come from programs outside the list.
  if (program.size() < kShortestProgram || program.size() > kLongestProgram) {
    return IsPamLine(message) ? std::optional(kPam) : std::nullopt;
  }
  for (const std::size_t candidate : kByLength[program.size()]) {
    if (candidate == kNone) break;
    const std::string_view name = kAuthPrograms[candidate];
    if (name[0] == program[0] && name == program) return candidate;
  }
  return IsPamLine(message) ? std::optional(kPam) : std::nullopt;
}

std::optional<std::size_t> AuthProgramOfLine(std::string_view line, std::size_t message) {
  return AuthProgramOf(ProgramName(line, message), line.substr(message));
}

}  // namespace vigilon::classify
