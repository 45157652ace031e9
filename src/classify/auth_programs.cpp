#include "classify/auth_programs.h"

#include <algorithm>

namespace vigilon::classify {
namespace {

constexpr std::size_t kPam = 2;
static_assert(kAuthPrograms[kPam] == "pam");
static_assert(std::is_sorted(kAuthPrograms.begin(), kAuthPrograms.end()));

// "pam_MODULE(" or "PAM ", as PAM's own lines begin.
bool IsPamLine(std::string_view message) {
  if (message.starts_with("PAM ")) return true;
  if (!message.starts_with("pam_")) return false;
  const std::size_t open = message.find_first_not_of(
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", 4);
  return open != std::string_view::npos && open > 4 && message[open] == '(';
}

}  // namespace

std::optional<std::size_t> AuthProgramOf(std::string_view program, std::string_view message) {
  const auto found = std::lower_bound(kAuthPrograms.begin(), kAuthPrograms.end(), program);
  if (found != kAuthPrograms.end() && *found == program && found - kAuthPrograms.begin() != kPam) {
    return static_cast<std::size_t>(found - kAuthPrograms.begin());
  }
  if (IsPamLine(message)) return kPam;
  return std::nullopt;
}

}  // namespace vigilon::classify
