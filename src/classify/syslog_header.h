// Recognising the shared header of the rules by hand, byte by byte: month, day, time of
// day, host, program name, optional process number, ": ". Every part of it stops at a
// character the next part cannot begin with, so a line matches the header pattern in
// one way only, and a single pass without backtracking tells where it ends.
#pragma once

#include <cstddef>
#include <string_view>

#include "classify/timestamps.h"

namespace vigilon::classify {

// Where a line begins.
enum class HeaderStart {
  kTimestamp,  // the traditional header: month, day, time, host, program
  kHost,       // the time stamp has been taken off already: host, program
};

inline constexpr std::size_t kNoHeader = std::string_view::npos;

// Which program names a header may carry.
enum class ProgramNames {
  kSyslogTag,  // [a-zA-Z0-9_\-]+, as the header pattern has them
  kAny,        // any bytes but a space, "[" and ":": journalctl prints a process name such
               // as "(systemd)" or "(sd-pam)" where an entry has no syslog identifier
};

// The length of what kHeaderPattern (kTimestamp) or kHostProgramPattern anchored at the
// start (kHost) matches at the start of `line`; kNoHeader when it does not match.
std::size_t SyslogHeaderLength(std::string_view line, HeaderStart start);

// Where the message of a line begins whose header begins with one of the time stamps
// `accepted` (the traditional one, or an RFC 3339 stamp recognised as rfc3339_stamp.h
// says, after which the header goes on from the host); kNoHeader when it has no such
// header.
std::size_t MessageOffset(std::string_view line, Timestamps accepted);
// The same with a program name of `programs`.
std::size_t MessageOffset(std::string_view line, Timestamps accepted, ProgramNames programs);

// The program name (without its process number) of a line with such a header whose
// message begins at `message`, as MessageOffset gives it.
std::string_view ProgramName(std::string_view line, std::size_t message);

}  // namespace vigilon::classify
