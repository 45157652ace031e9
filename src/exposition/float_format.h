// Sample values as the Prometheus text format writes them.
#pragma once

#include <cstddef>
#include <string>

namespace vigilon::exposition {

// Room that FormatFloat may need.
inline constexpr std::size_t kMaxFloatText = 32;

// Writes the shortest decimal form of value that reads back exactly, in plain notation
// for exponents from -4 to 5 and in exponent notation otherwise, with at least two
// exponent digits: 0, 1, 0.0001, 123456.5, 1e+06, 1.234567e+06, 1e-05. The specials
// are +Inf, -Inf and NaN; negative zero is 0. out must have room for kMaxFloatText
// bytes; returns the end of what was written.
char* FormatFloat(char* out, double value);

void AppendFloat(std::string& out, double value);

}  // namespace vigilon::exposition
