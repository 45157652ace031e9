/*
 * Builds a quoted, printable form of any byte string. Quote walks the text one code point at a
 * time with DecodeRune and copies it, puts a backslash before it, or hands it to AppendEscaped
 * when IsPrintable refuses it. Invalid bytes never reach those helpers.
 */
#include "common/quote.h"

#include <fmt/format.h>

#include <cstdint>

#include "common/utf8.h"

namespace vigilon {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Code points that are not printed as they are: C1 controls, format characters,
// spaces other than the ASCII one, line and paragraph separators, private use areas and
// noncharacters.
constexpr Range kUnprintable[] = {
    {0x80, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},      {0x61C, 0x61C},
    {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},      {0x8E2, 0x8E2},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},    {0x2028, 0x202F},
    {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},    {0xD800, 0xF8FF},
    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},    {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

bool IsPrintable(char32_t c) {
  // ASCII is settled here, so the table need only cover 0x80 and above.
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  // The mask drops the lowest bit and the plane: 0x1FFFE and 0x1FFFF both give 0xFFFE.
  if ((c & 0xFFFE) == 0xFFFE) return false;  // U+xxFFFE and U+xxFFFF of every plane
  for (const Range& r : kUnprintable) {
    if (c >= r.first && c <= r.last) return false;
  }
  return true;
}

void AppendEscaped(std::string& out, char32_t c) {
  switch (c) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (c < 0x80) {
    out += fmt::format("\\x{:02x}", static_cast<std::uint32_t>(c));
  } else if (c < 0x10000) {
    out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<std::uint32_t>(c));
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const DecodedRune decoded = DecodeRune(text.substr(i));
    const std::size_t length = decoded.width;
    // Only one byte is consumed, whatever length the lead byte announced, so the bytes after it
    // are decoded afresh: 0xE2 followed by "A" gives \xe2A.
    if (!decoded.valid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    const char32_t c = decoded.rune;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (IsPrintable(c)) {
      out.append(text.substr(i, length));
    } else {
      AppendEscaped(out, c);
    }
    i += length;
  }
  out += '"';
  return out;
}

}  // namespace vigilon
