// UTF-8 validity and repair of byte strings taken from outside input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vigilon {

struct DecodedRune {
  char32_t rune = 0;
  std::size_t width = 1;  // bytes consumed; 1 for an invalid byte
  bool valid = false;
};

// Decodes the code point at the start of a non-empty text. Overlong forms, surrogates and
// values above U+10FFFF are invalid.
DecodedRune DecodeRune(std::string_view text);

void AppendRune(std::string& out, char32_t rune);

// Length of the valid UTF-8 sequence starting at text[i], or 0 when the byte there
// does not start one (overlong forms, surrogates and code points above U+10FFFF
// are invalid).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);

bool IsValidUtf8(std::string_view text);

// Copy of text with every byte that does not start a valid sequence replaced by
// U+FFFD.
std::string ToValidUtf8(std::string_view text);

}  // namespace vigilon
