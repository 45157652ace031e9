/*
 * Puts text between double quotes so that it stays on one line and its end can be found. The text
 * is decoded one code point at a time, and the first matching case decides how each is written.
 */
#include "logger/quote.h"

#include <fmt/format.h>

#include "logger/utf8.h"

namespace vigilon::logger {
namespace {

// Non-ASCII code points that are spaces other than U+0020, format characters, separators,
// C1 controls or private-use characters: they would be invisible or disruptive in a line.
bool IsPrintable(char32_t rune) {
  if (rune < 0x80) return rune >= 0x20 && rune != 0x7F;
  return !(rune <= 0xA0 || rune == 0xAD || rune == 0x61C || rune == 0x6DD || rune == 0x70F ||
           rune == 0x1680 || rune == 0x180E || (rune >= 0x2000 && rune <= 0x200F) ||
           (rune >= 0x2028 && rune <= 0x202F) || (rune >= 0x205F && rune <= 0x206F) ||
           rune == 0x3000 || (rune >= 0xE000 && rune <= 0xF8FF) || rune == 0xFEFF ||
           (rune >= 0xFFF9 && rune <= 0xFFFB) || rune == 0xFFFE || rune == 0xFFFF ||
           (rune >= 0xE0000 && rune <= 0xE007F) || rune >= 0xF0000);
}

char LetterEscape(char32_t rune) {
  switch (rune) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    case '\v':
      return 'v';
    default:
      // Zero means no letter, which makes the condition in Quote false and moves on to the numeric
      // escapes.
      return 0;
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const DecodedRune decoded = DecodeRune(text);
    const std::string_view raw = text.substr(0, decoded.width);
    // The loop ends only because each decoding consumes at least one byte.
    text.remove_prefix(decoded.width);
    const char32_t rune = decoded.rune;
    if (!decoded.valid) {
      // Only the first byte is printed, so an invalid sequence has to be consumed byte by byte.
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(raw[0]));
    } else if (rune == '"' || rune == '\\') {
      out += '\\';
      out += static_cast<char>(rune);
    } else if (IsPrintable(rune)) {
      out += raw;
    } else if (const char letter = LetterEscape(rune)) {
      out += '\\';
      out += letter;
    } else if (rune < 0x20 || rune == 0x7F) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned>(rune));
    } else if (rune < 0x10000) {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(rune));
    } else {
      fmt::format_to(std::back_inserter(out), "\\U{:08x}", static_cast<unsigned>(rune));
    }
  }
  out += '"';
  return out;
}

}  // namespace vigilon::logger
