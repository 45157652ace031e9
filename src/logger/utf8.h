// UTF-8 decoding and encoding of single code points, for quoting and lower-casing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vigilon::logger {

struct DecodedRune {
  char32_t rune = 0;
  std::size_t width = 1;  // bytes consumed; 1 for an invalid byte
  bool valid = false;
};

// Decodes the code point at the start of a non-empty text. Overlong forms, surrogates and
// values above U+10FFFF are invalid.
DecodedRune DecodeRune(std::string_view text);

void AppendRune(std::string& out, char32_t rune);

}  // namespace vigilon::logger
