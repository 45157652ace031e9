// Durations as text: a signed 64-bit count of nanoseconds written as "1s", "300ms",
// "1h30m" or "168h0m0s".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vigilon::units {

// Parses an optional sign "+" or "-", then "0" alone or one or more pieces, each a
// decimal number with an optional fraction directly followed by one of the units ns,
// us, µs (micro sign), μs (Greek mu), ms, s, m, h. Returns nanoseconds, or one of the
// errors "time: invalid duration ", "time: missing unit in duration " and
// "time: unknown unit <unit> in duration ", each followed by the quoted input. A total
// outside the signed 64-bit range is an invalid duration.
Result<std::int64_t> ParseDuration(std::string_view text);

// The default text of a duration: "0s"; below one second in the largest of ns, µs and
// ms that fits, with a fraction ("1.5ms", "1µs"); otherwise hours, minutes and seconds
// with a fraction of the second, leading zero fields left out ("1.5s", "1m0s",
// "168h0m0s"); a leading "-" when negative.
std::string FormatDuration(std::int64_t nanoseconds);

}  // namespace vigilon::units
