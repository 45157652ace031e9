/*
 * Narrows one view from both ends, so the result points into the caller's text and must not
 * outlive it.
 */
#include "classify/repeated_message.h"

#include <limits>

namespace vigilon::classify {
namespace {

constexpr std::string_view kBefore = "message repeated ";
constexpr std::string_view kAfter = " times: [ ";

}  // namespace

std::optional<RepeatedMessage> UnfoldRepeated(std::string_view message) {
  if (!message.starts_with(kBefore) || !message.ends_with(']')) return std::nullopt;
  message.remove_prefix(kBefore.size());
  std::uint64_t times = 0;
  std::size_t digits = 0;
  constexpr std::uint64_t kMost = std::numeric_limits<std::int32_t>::max();
  for (; digits < message.size() && message[digits] >= '0' && message[digits] <= '9'; ++digits) {
    times = times * 10 + static_cast<std::uint64_t>(message[digits] - '0');
    // Tested at each digit, so times never exceeds 21474836479 and cannot wrap, however long the
    // number.
    if (times > kMost) return std::nullopt;
  }
  if (digits == 0 || times == 0) return std::nullopt;
  message.remove_prefix(digits);
  if (!message.starts_with(kAfter)) return std::nullopt;
  message.remove_prefix(kAfter.size());
  // The "]" is still there: neither the digits nor kAfter, which ends in a space, can have taken
  // it.
  message.remove_suffix(1);
  return RepeatedMessage{message, static_cast<std::uint32_t>(times)};
}

}  // namespace vigilon::classify
