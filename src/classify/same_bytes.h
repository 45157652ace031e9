// Comparisons of the short fixed texts that classification looks for. The texts are a
// few to a few dozen bytes long and most places differ within the first bytes, so they
// are compared by words that overlap rather than through a call to memcmp.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace vigilon::classify {

// Whether the n bytes at a and at b are the same.
inline bool SameBytes(const char* a, const char* b, std::size_t n) {
  auto word64 = [](const char* p) {
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
  };
  auto word32 = [](const char* p) {
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (word64(a + i) != word64(b + i)) return false;
    }
    return word64(a + n - 8) == word64(b + n - 8);
  }
  if (n >= 4) return word32(a) == word32(b) && word32(a + n - 4) == word32(b + n - 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Whether `text` holds `literal` at `at`.
inline bool LiteralAt(std::string_view text, std::size_t at, std::string_view literal) {
  return at <= text.size() && literal.size() <= text.size() - at &&
         SameBytes(text.data() + at, literal.data(), literal.size());
}

inline bool BeginsWith(std::string_view text, std::string_view prefix) {
  return LiteralAt(text, 0, prefix);
}

}  // namespace vigilon::classify
