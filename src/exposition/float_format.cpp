#include "exposition/float_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vigilon::exposition {
namespace {

// Below this, values are written without exponent.
constexpr double kExponentFrom = 1e6;

char* Put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Writes the digits d ddd of the scientific form d.ddde±XX in plain notation for
// exponent e, which lies in [-4, 5]: the point moved e places.
char* PutPlain(char* out, std::string_view digits, int exponent, bool negative) {
  if (negative) *out++ = '-';
  if (exponent < 0) {
    out = Put(out, "0.");
    for (int i = -1; i > exponent; --i) *out++ = '0';
    return Put(out, digits);
  }
  auto integer_digits = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= integer_digits) {
    out = Put(out, digits);
    for (std::size_t i = digits.size(); i < integer_digits; ++i) *out++ = '0';
    return out;
  }
  out = Put(out, digits.substr(0, integer_digits));
  *out++ = '.';
  return Put(out, digits.substr(integer_digits));
}

}  // namespace

char* FormatFloat(char* out, double value) {
  if (std::isnan(value)) return Put(out, "NaN");
  if (std::isinf(value)) return Put(out, value > 0 ? "+Inf" : "-Inf");
  // Counters are whole numbers: the common case needs no floating-point formatting.
  if (std::abs(value) < kExponentFrom && value == std::trunc(value)) {
    return std::to_chars(out, out + kMaxFloatText, static_cast<std::int64_t>(value)).ptr;
  }
  char buffer[kMaxFloatText];
  auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  auto e = text.find('e');
  // The exponent is written as a sign and at least two digits.
  int exponent = 0;
  std::from_chars(text.data() + e + 2, text.data() + text.size(), exponent);
  if (text[e + 1] == '-') exponent = -exponent;
  if (exponent < -4 || exponent >= 6) return Put(out, text);
  bool negative = text[0] == '-';
  char digits[kMaxFloatText];
  std::size_t count = 0;
  for (char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') digits[count++] = c;
  }
  return PutPlain(out, std::string_view(digits, count), exponent, negative);
}

void AppendFloat(std::string& out, double value) {
  char buffer[kMaxFloatText];
  out.append(buffer, FormatFloat(buffer, value));
}

}  // namespace vigilon::exposition
