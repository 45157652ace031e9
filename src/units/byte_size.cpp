/*
 * Converts a size text to bytes by splitting it into a number and a unit, parsing the first with
 * ParseFloat and looking up the second in a table of multipliers.
 */
#include "units/byte_size.h"

#include <array>
#include <string>

#include "common/ascii.h"
#include "units/number.h"

namespace vigilon::units {
namespace {

struct SizeUnit {
  std::string_view name;
  double multiplier;
};

constexpr double kKilo = 1000.0;
constexpr double kKibi = 1024.0;

// Names are compared exactly with the lower-cased input, so an entry with a capital letter would
// never match.
constexpr std::array<SizeUnit, 26> kSizeUnits{{
    {"", 1},
    {"b", 1},
    {"k", kKilo},
    {"kb", kKilo},
    {"m", kKilo* kKilo},
    {"mb", kKilo* kKilo},
    {"g", kKilo* kKilo* kKilo},
    {"gb", kKilo* kKilo* kKilo},
    {"t", kKilo* kKilo* kKilo* kKilo},
    {"tb", kKilo* kKilo* kKilo* kKilo},
    {"p", kKilo* kKilo* kKilo* kKilo* kKilo},
    {"pb", kKilo* kKilo* kKilo* kKilo* kKilo},
    {"e", kKilo* kKilo* kKilo* kKilo* kKilo* kKilo},
    {"eb", kKilo* kKilo* kKilo* kKilo* kKilo* kKilo},
    {"ki", kKibi},
    {"kib", kKibi},
    {"mi", kKibi* kKibi},
    {"mib", kKibi* kKibi},
    {"gi", kKibi* kKibi* kKibi},
    {"gib", kKibi* kKibi* kKibi},
    {"ti", kKibi* kKibi* kKibi* kKibi},
    {"tib", kKibi* kKibi* kKibi* kKibi},
    {"pi", kKibi* kKibi* kKibi* kKibi* kKibi},
    {"pib", kKibi* kKibi* kKibi* kKibi* kKibi},
    {"ei", kKibi* kKibi* kKibi* kKibi* kKibi* kKibi},
    {"eib", kKibi* kKibi* kKibi* kKibi* kKibi* kKibi},
}};

// A power of two, so the double holds it exactly, which the largest 64-bit integer would not
// allow.
constexpr double kTwoTo64 = 18446744073709551616.0;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

Result<std::uint64_t> ParseByteSize(std::string_view text) {
  // The run takes no sign or exponent: "-5" leaves it empty and fails in ParseFloat, while "1e3"
  // splits into 1 and the unknown unit "e3".
  std::size_t number_end = 0;
  while (number_end < text.size() && ((text[number_end] >= '0' && text[number_end] <= '9') ||
                                      text[number_end] == '.' || text[number_end] == ',')) {
    ++number_end;
  }
  std::string number;
  for (char c : text.substr(0, number_end)) {
    if (c != ',') number += c;
  }
  Result<double> value = ParseFloat(number);
  if (!value) return value.error();

  const std::string unit = ToLowerAscii(Trim(text.substr(number_end)));
  for (const SizeUnit& candidate : kSizeUnits) {
    if (candidate.name != unit) continue;
    // "1.5 GB" gives 1.5 * 1000^3 = 1500000000. Above 2^53 a double cannot hold every integer, so
    // large counts may be rounded.
    const double bytes = *value * candidate.multiplier;
    // Must precede the cast, which is undefined for a double outside the range of the integer
    // type.
    if (bytes >= kTwoTo64) return Error("too large: " + std::string(text));
    return static_cast<std::uint64_t>(bytes);
  }
  return Error("unhandled size name: " + unit);
}

}  // namespace vigilon::units
