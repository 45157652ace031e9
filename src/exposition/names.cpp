#include "exposition/names.h"

#include <array>

#include "common/utf8.h"

namespace vigilon::exposition {
namespace {

// Each class is a bit of its own, so that callers can allow several at once, as in kLetter |
// kDigit.
enum CharClass : unsigned char { kLetter = 1, kDigit = 2, kColon = 4 };

// Letters here include the underscore.
constexpr std::array<unsigned char, 256> kClasses = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[c] = kLetter;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = kLetter;
  table['_'] = kLetter;
  for (int c = '0'; c <= '9'; ++c) table[c] = kDigit;
  table[':'] = kColon;
  return table;
}();

bool Is(char c, unsigned char classes) {
  // Without the cast, bytes from 0x80 up would be negative indexes where char is signed. Their
  // table entry is 0, so they match no class.
  return (kClasses[static_cast<unsigned char>(c)] & classes) != 0;
}

// Whether name starts with a byte of the first classes and goes on with bytes of the
// second.
bool Matches(std::string_view name, unsigned char first, unsigned char rest) {
  if (name.empty() || !Is(name[0], first)) return false;
  for (char c : name.substr(1)) {
    if (!Is(c, rest)) return false;
  }
  return true;
}

}  // namespace

bool IsValidMetricName(std::string_view name) {
  return Matches(name, kLetter | kColon, kLetter | kDigit | kColon);
}

bool IsValidLabelName(std::string_view name) {
  return Matches(name, kLetter, kLetter | kDigit) && !name.starts_with("__");
}

bool IsValidLabelValue(std::string_view value) { return IsValidUtf8(value); }

}  // namespace vigilon::exposition
