#include "units/duration.h"

#include <array>
#include <optional>
#include <utility>

#include "common/ascii.h"
#include "common/quote.h"

namespace vigilon::units {
namespace {

constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;  // |INT64_MIN|

struct Unit {
  std::string_view name;
  std::uint64_t nanoseconds;
};

constexpr std::array<Unit, 8> kUnits{{
    {"ns", 1},
    {"us", 1'000},
    {"\u00B5s", 1'000},  // micro sign
    {"\u03BCs", 1'000},  // Greek small letter mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
}};

// Consumes a leading run of digits. Fails when the value passes 2^63.
std::optional<std::uint64_t> LeadingInt(std::string_view& s) {
  std::uint64_t x = 0;
  std::size_t i = 0;
  for (; i < s.size() && IsAsciiDigit(s[i]); ++i) {
    if (x > kMaxMagnitude / 10) return std::nullopt;
    x = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (x > kMaxMagnitude) return std::nullopt;
  }
  s.remove_prefix(i);
  return x;
}

// Consumes a leading run of digits after a ".": the value of the digits and the power
// of ten that scales them. Digits past what 63 bits hold only lose precision.
std::pair<std::uint64_t, double> LeadingFraction(std::string_view& s) {
  std::uint64_t x = 0;
  double scale = 1;
  bool overflow = false;
  std::size_t i = 0;
  for (; i < s.size() && IsAsciiDigit(s[i]); ++i) {
    if (overflow) continue;
    if (x > (kMaxMagnitude - 1) / 10) {
      overflow = true;
      continue;
    }
    const std::uint64_t y = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (y > kMaxMagnitude) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
  return {x, scale};
}

const Unit* FindUnit(std::string_view name) {
  for (const Unit& unit : kUnits) {
    if (unit.name == name) return &unit;
  }
  return nullptr;
}

}  // namespace

Result<std::int64_t> ParseDuration(std::string_view text) {
  const auto invalid = [&] { return Error("time: invalid duration " + Quote(text)); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::int64_t{0};
  if (s.empty()) return invalid();

  std::uint64_t total = 0;
  while (!s.empty()) {
    if (s[0] != '.' && !IsAsciiDigit(s[0])) return invalid();

    const std::size_t before_int = s.size();
    std::optional<std::uint64_t> whole = LeadingInt(s);
    if (!whole) return invalid();
    std::uint64_t value = *whole;
    const bool has_int_digits = s.size() != before_int;

    std::uint64_t fraction = 0;
    double scale = 1;
    bool has_fraction_digits = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const std::size_t before_fraction = s.size();
      std::tie(fraction, scale) = LeadingFraction(s);
      has_fraction_digits = s.size() != before_fraction;
    }
    if (!has_int_digits && !has_fraction_digits) return invalid();

    std::size_t unit_length = 0;
    while (unit_length < s.size() && s[unit_length] != '.' && !IsAsciiDigit(s[unit_length])) {
      ++unit_length;
    }
    if (unit_length == 0) return Error("time: missing unit in duration " + Quote(text));
    const std::string_view unit_name = s.substr(0, unit_length);
    s.remove_prefix(unit_length);
    const Unit* unit = FindUnit(unit_name);
    if (unit == nullptr) {
      return Error("time: unknown unit " + Quote(unit_name) + " in duration " + Quote(text));
    }

    if (value > kMaxMagnitude / unit->nanoseconds) return invalid();
    value *= unit->nanoseconds;
    if (fraction > 0) {
      // Double precision keeps fractions of an hour exact to the nanosecond.
      value += static_cast<std::uint64_t>(static_cast<double>(fraction) *
                                          (static_cast<double>(unit->nanoseconds) / scale));
      if (value > kMaxMagnitude) return invalid();
    }
    total += value;
    if (total > kMaxMagnitude) return invalid();
  }
  if (negative) return static_cast<std::int64_t>(-total);
  if (total > kMaxMagnitude - 1) return invalid();
  return static_cast<std::int64_t>(total);
}

namespace {

// Writes the digits of v / 10^precision after a "." at the end of the text being built
// backwards, leaving out trailing zeros (and the "." when all are zero). Returns
// v / 10^precision.
std::uint64_t PrependFraction(std::string& reversed, std::uint64_t v, int precision) {
  bool print = false;
  for (int i = 0; i < precision; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) reversed += static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) reversed += '.';
  return v;
}

void PrependInt(std::string& reversed, std::uint64_t v) {
  do {
    reversed += static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
}

}  // namespace

std::string FormatDuration(std::int64_t nanoseconds) {
  if (nanoseconds == 0) return "0s";
  const bool negative = nanoseconds < 0;
  // Unsigned negation also covers INT64_MIN.
  std::uint64_t u = static_cast<std::uint64_t>(nanoseconds);
  if (negative) u = 0 - u;

  std::string reversed;  // built from the last character to the first
  if (u < 1'000'000'000) {
    int precision = 0;
    if (u < 1'000) {
      reversed = "sn";
    } else if (u < 1'000'000) {
      reversed = "s\xB5\xC2";  // "µs" (U+00B5) backwards, byte by byte
      precision = 3;
    } else {
      reversed = "sm";
      precision = 6;
    }
    u = PrependFraction(reversed, u, precision);
    PrependInt(reversed, u);
  } else {
    reversed = "s";
    u = PrependFraction(reversed, u, 9);
    PrependInt(reversed, u % 60);
    u /= 60;
    if (u > 0) {
      reversed += 'm';
      PrependInt(reversed, u % 60);
      u /= 60;
      if (u > 0) {
        reversed += 'h';
        PrependInt(reversed, u);
      }
    }
  }
  if (negative) reversed += '-';
  return {reversed.rbegin(), reversed.rend()};
}

}  // namespace vigilon::units
