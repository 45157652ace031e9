#include "units/number.h"

#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "common/quote.h"

namespace vigilon::units {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) {
  const char l = Lower(c);
  return IsDecimalDigit(c) || (l >= 'a' && l <= 'f');
}

// Length of the common prefix of s and word, ignoring the case of s.
std::size_t PrefixLengthIgnoringCase(std::string_view s, std::string_view word) {
  std::size_t n = 0;
  while (n < s.size() && n < word.size() && Lower(s[n]) == word[n]) ++n;
  return n;
}

// "inf", "infinity" (each with an optional sign) and "nan", in any case.
bool IsSpecialValue(std::string_view s) {
  if (PrefixLengthIgnoringCase(s, "nan") == 3 && s.size() == 3) return true;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  const std::size_t n = PrefixLengthIgnoringCase(s, "infinity");
  return (n == 3 || n == 8) && n == s.size();
}

// Underscores may only stand between two digits, or between the "0x" prefix and a
// digit.
bool UnderscoresSeparateDigits(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  std::size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && Lower(s[1]) == 'x') {
    i = 2;
    saw = '0';
    hex = true;
  }
  for (; i < s.size(); ++i) {
    if (IsDecimalDigit(s[i]) || (hex && IsHexDigit(s[i]))) {
      saw = '0';
    } else if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// Checks the syntax of a finite number: sign, mantissa digits with at most one ".",
// exponent ("e" for decimal, "p" and mandatory for hexadecimal).
bool IsWellFormedNumber(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  if (i + 2 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool underscores = false;
  bool saw_dot = false;
  bool saw_digits = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (saw_dot) break;
      saw_dot = true;
    } else if (hex ? IsHexDigit(c) : IsDecimalDigit(c)) {
      saw_digits = true;
    } else {
      break;
    }
  }
  if (!saw_digits) return false;
  if (i < s.size() && Lower(s[i]) == (hex ? 'p' : 'e')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !IsDecimalDigit(s[i])) return false;
    for (; i < s.size() && (IsDecimalDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    return false;
  }
  if (i != s.size()) return false;
  return !underscores || UnderscoresSeparateDigits(s);
}

// strtod in the "C" locale, whatever locale the process has chosen.
double ToDouble(const std::string& text, bool& overflow) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  errno = 0;
  const double value = strtod_l(text.c_str(), nullptr, c_locale);
  overflow = errno == ERANGE && std::isinf(value);
  return value;
}

}  // namespace

Error InvalidNumberSyntax(std::string_view text) {
  return Error("strconv.ParseFloat: parsing " + Quote(text) + ": invalid syntax");
}

Error NumberOutOfRange(std::string_view text) {
  return Error("strconv.ParseFloat: parsing " + Quote(text) + ": value out of range");
}

Result<double> ParseFloat(std::string_view text) {
  if (IsSpecialValue(text)) {
    bool overflow = false;
    return ToDouble(std::string(text), overflow);
  }
  if (!IsWellFormedNumber(text)) return InvalidNumberSyntax(text);
  std::string digits;
  digits.reserve(text.size());
  for (char c : text) {
    if (c != '_') digits += c;
  }
  bool overflow = false;
  const double value = ToDouble(digits, overflow);
  if (overflow) return NumberOutOfRange(text);
  return value;
}

}  // namespace vigilon::units
