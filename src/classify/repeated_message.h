// rsyslog's reduction of repeated messages ($RepeatedMsgReduction on, Ubuntu's default):
// when a program writes the same message again and again, rsyslog writes the first one
// as it is, then, for the repeats that follow, one line
//
//   sshd[812]: message repeated 3 times: [ Failed password for root from 203.0.113.9 port 41234
//   ssh2]
//
// which stands for 3 more of the message in brackets (the blank after "[" is the one
// after the header's ": ", which the message that is folded begins with).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vigilon::classify {

struct RepeatedMessage {
  std::string_view message;  // as it would follow the header
  std::uint32_t times;       // at least 1
};

// The folded message and how many times it was repeated, when `message` (what follows
// a line's header) is such a line; nullopt otherwise, also for a count of 0 or one
// above what rsyslog counts to (an int).
std::optional<RepeatedMessage> UnfoldRepeated(std::string_view message);

}  // namespace vigilon::classify
