/*
 * Decides what a YAML scalar means from its tag and text. ResolveScalar sends untagged plain text
 * to ResolvePlain, which tries the fixed words, then numbers, and falls back to text. Values
 * tagged as int, float, bool or null take the same path and are then checked against the tag,
 * while the remaining tags give text without a look at the value. Nothing here reports an error: a
 * misfit comes back as the Invalid kind for the caller to refuse.
 */
#include "yaml/scalar.h"

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "common/ascii.h"
#include "units/number.h"

namespace vigilon::yaml {
namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsOneOf(std::string_view value, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (value == word) return true;
  }
  return false;
}

// An unsigned integer in base 0 notation: 0b, 0o, 0x prefixes, a leading 0 for octal,
// otherwise decimal. No sign, no underscores.
std::optional<std::uint64_t> ParseUnsigned(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned base = 10;
  if (s[0] == '0') {
    // A prefix needs at least one digit after it, hence the length of 3: "0x" falls to the octal
    // branch and fails on the x. "0x1F" gives 31, "010" gives 8, and a lone "0" leaves no digits
    // and stays 0.
    const char prefix = s.size() >= 3 ? Lower(s[1]) : '\0';
    if (prefix == 'b' || prefix == 'o' || prefix == 'x') {
      base = prefix == 'b' ? 2 : prefix == 'o' ? 8 : 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  std::uint64_t n = 0;
  for (char c : s) {
    unsigned digit;
    if (IsAsciiDigit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      digit = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= base) return std::nullopt;
    // Tests for overflow before it can happen. With n = 1844674407370955161 in base 10, a digit of
    // 5 gives exactly the 64-bit maximum and passes, while 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / base) return std::nullopt;
    n = n * base + digit;
  }
  return n;
}

// A signed 64-bit integer: an optional sign, then ParseUnsigned.
std::optional<std::int64_t> ParseSigned(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  const std::optional<std::uint64_t> magnitude = ParseUnsigned(s);
  if (!magnitude) return std::nullopt;
  // The negative side reaches one further than the positive: 2^63 is accepted with a minus and
  // refused without.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  if (negative) {
    if (*magnitude > kLimit) return std::nullopt;
    return static_cast<std::int64_t>(0 - *magnitude);  // wraps to the minimum for 2^63
  }
  if (*magnitude >= kLimit) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsDecimalFloatSyntax(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && IsAsciiDigit(s[i])) ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  // Leftover text means no match: "1.5s" stops at the s.
  return i == s.size();
}

ResolvedScalar Make(ResolvedScalar::Kind kind, std::string_view tag) {
  ResolvedScalar r;
  r.kind = kind;
  r.tag = std::string(tag);
  return r;
}

ResolvedScalar MakeBool(bool value) {
  ResolvedScalar r = Make(ResolvedScalar::Kind::Bool, "!!bool");
  r.boolean = value;
  return r;
}

ResolvedScalar MakeFloat(double value) {
  ResolvedScalar r = Make(ResolvedScalar::Kind::Float, "!!float");
  r.floating = value;
  return r;
}

// The words that resolve by themselves: null, booleans, infinities and not-a-number.
std::optional<ResolvedScalar> ResolveWord(std::string_view s) {
  if (IsOneOf(s, {"", "~", "null", "Null", "NULL"}))
    return Make(ResolvedScalar::Kind::Null, "!!null");
  if (IsOneOf(s, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})) {
    return MakeBool(true);
  }
  if (IsOneOf(s, {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})) {
    return MakeBool(false);
  }
  if (IsOneOf(s, {".nan", ".NaN", ".NAN"})) return MakeFloat(std::nan(""));
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (IsOneOf(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) return MakeFloat(kInf);
  if (IsOneOf(s, {"-.inf", "-.Inf", "-.INF"})) return MakeFloat(-kInf);
  return std::nullopt;
}

// Numbers that start with a digit or a sign: integers first, then decimal floats.
std::optional<ResolvedScalar> ResolveNumber(std::string_view s) {
  // Underscores are dropped wherever they stand, so 1_000 is read as 1000.
  std::string plain;
  plain.reserve(s.size());
  for (char c : s) {
    if (c != '_') plain += c;
  }
  if (std::optional<std::int64_t> value = ParseSigned(plain)) {
    ResolvedScalar r = Make(ResolvedScalar::Kind::Int, "!!int");
    r.fits_int64 = true;
    r.integer = *value;
    r.floating = static_cast<double>(*value);
    return r;
  }
  // Catches values from 2^63 to 2^64 - 1, which stay integers with fits_int64 false. ParseUnsigned
  // refuses a sign, so -9223372036854775809 goes on to the float check.
  if (std::optional<std::uint64_t> value = ParseUnsigned(plain)) {
    ResolvedScalar r = Make(ResolvedScalar::Kind::Int, "!!int");
    r.floating = static_cast<double>(*value);
    return r;
  }
  // The syntax check keeps other spellings away from ParseFloat: "+inf" has no digits and stays
  // text. "1e3" and "08" fail as integers and match here.
  if (IsDecimalFloatSyntax(plain)) {
    if (Result<double> value = units::ParseFloat(plain)) return MakeFloat(*value);
  }
  return std::nullopt;
}

ResolvedScalar ResolvePlain(std::string_view s) {
  if (std::optional<ResolvedScalar> word = ResolveWord(s)) return *word;
  if (!s.empty()) {
    const char first = s[0];
    if (IsAsciiDigit(first) || first == '+' || first == '-') {
      if (std::optional<ResolvedScalar> number = ResolveNumber(s)) return *number;
    } else if (first == '.') {
      // Text with a leading dot goes to ParseFloat as written, with its underscores kept.
      if (Result<double> value = units::ParseFloat(s)) return MakeFloat(*value);
    }
  }
  return Make(ResolvedScalar::Kind::Text, "!!str");
}

// A value with an explicit core tag that demands a kind.
ResolvedScalar ResolveDemanded(std::string_view short_tag, std::string_view value) {
  // The value is resolved as if it were plain, even when quoted, so !!int "5" is an integer.
  ResolvedScalar r = ResolvePlain(value);
  // An integer already carries its value in `floating`, so only the kind and tag change: !!float 3
  // becomes 3.0.
  if (short_tag == "!!float" && r.kind == ResolvedScalar::Kind::Int) {
    r.kind = ResolvedScalar::Kind::Float;
    r.tag = "!!float";
    return r;
  }
  if (r.tag != short_tag) return Make(ResolvedScalar::Kind::Invalid, short_tag);
  return r;
}

}  // namespace

std::string ShortTag(std::string_view tag) {
  if (tag.starts_with(kCoreTagPrefix)) {
    return "!!" + std::string(tag.substr(kCoreTagPrefix.size()));
  }
  return std::string(tag);
}

ResolvedScalar ResolveScalar(std::string_view tag, std::string_view value) {
  if (tag == "?") return ResolvePlain(value);
  // Quoting turns resolution off: "true" in quotes is text, and a boolean field refuses it.
  if (tag == "!") return Make(ResolvedScalar::Kind::Text, "!!str");
  const std::string short_tag = ShortTag(tag);
  if (IsOneOf(short_tag, {"!!int", "!!float", "!!bool", "!!null"})) {
    return ResolveDemanded(short_tag, value);
  }
  if (short_tag == "!!str") return Make(ResolvedScalar::Kind::Text, "!!str");
  return Make(ResolvedScalar::Kind::Text, short_tag);
}

}  // namespace vigilon::yaml
