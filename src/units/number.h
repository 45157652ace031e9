// Reading decimal and hexadecimal floating-point numbers from text, with the messages
// that the option parser and the byte-size parser report for bad numbers.
#pragma once

#include <string_view>

#include "common/error.h"

namespace vigilon::units {

// Accepts an optional sign; decimal digits with an optional "." and an optional
// exponent ("1.5", ".5", "5.", "1e2", "2.5E-3"); hexadecimal digits after "0x" with a
// mandatory binary exponent ("0x1p-2"); "_" between digits ("1_000"); and, in any case,
// "inf", "infinity" (optionally signed) and "nan". The result is the nearest double.
// Errors: `strconv.ParseFloat: parsing "<text>": invalid syntax` when the text is not
// such a number, and the same with "value out of range" when its magnitude exceeds the
// largest double. Numbers too small for a double become zero.
Result<double> ParseFloat(std::string_view text);

// The messages of ParseFloat, for callers that refuse numbers of their own.
Error InvalidNumberSyntax(std::string_view text);
Error NumberOutOfRange(std::string_view text);

}  // namespace vigilon::units
