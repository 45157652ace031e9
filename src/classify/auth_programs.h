// The programs that write authentication events, a closed list: lines of theirs that no
// rule matched are counted per program, so that a form of line that nobody counts
// (after an upgrade changed a daemon's wording, say) shows.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vigilon::classify {

// In alphabetical order. "pam" stands for the lines PAM's modules write in other
// programs ("pam_unix(cron:session): ...", "PAM 2 more authentication failures; ...").
inline constexpr std::array<std::string_view, 11> kAuthPrograms = {
    "doas", "login",        "pam", "pkexec", "polkitd",    "run0",
    "sshd", "sshd-session", "su",  "sudo",   "unix_chkpwd"};

// The index in kAuthPrograms of the program a line of `program` with this message
// counts for; nullopt for a line of another program that is none of PAM's.
std::optional<std::size_t> AuthProgramOf(std::string_view program, std::string_view message);
// The same for a line with a syslog header whose message begins at `message` (as
// MessageOffset gives it).
std::optional<std::size_t> AuthProgramOfLine(std::string_view line, std::size_t message);

}  // namespace vigilon::classify
