// Conversion of a floating-point number to a signed 64-bit integer without wrapping.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace vigilon {

// The number without its fraction, or nothing when that is outside [-2^63, 2^63) or
// the number is NaN.
inline std::optional<std::int64_t> TruncateToInt64(double value) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  const double whole = std::trunc(value);
  if (!(whole >= -kTwoTo63 && whole < kTwoTo63)) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

}  // namespace vigilon
