// UTF-8 validity and repair of byte strings taken from outside input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vigilon {

// Length of the valid UTF-8 sequence starting at text[i], or 0 when the byte there
// does not start one (overlong forms, surrogates and code points above U+10FFFF
// are invalid).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);

bool IsValidUtf8(std::string_view text);

// Copy of text with every byte that does not start a valid sequence replaced by
// U+FFFD.
std::string ToValidUtf8(std::string_view text);

}  // namespace vigilon
