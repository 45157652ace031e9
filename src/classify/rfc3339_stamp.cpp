#include "classify/rfc3339_stamp.h"

#include "common/ascii.h"

namespace vigilon::classify {

namespace {

// Reads the fixed-form text of a stamp: 'd' stands for one digit, any other character
// for itself. Advances `at` on success.
bool Consume(std::string_view line, std::size_t& at, std::string_view form) {
  if (line.size() - at < form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const char c = line[at + i];
    if (form[i] == 'd' ? !IsAsciiDigit(c) : c != form[i]) return false;
  }
  at += form.size();
  return true;
}

constexpr std::size_t kMaxFractionDigits = 9;

}  // namespace

std::size_t Rfc3339StampLength(std::string_view line) {
  std::size_t at = 0;
  if (!Consume(line, at, "dddd-dd-ddTdd:dd:dd")) return 0;
  if (at < line.size() && line[at] == '.') {
    std::size_t digits = 0;
    while (at + 1 + digits < line.size() && IsAsciiDigit(line[at + 1 + digits])) ++digits;
    if (digits == 0 || digits > kMaxFractionDigits) return 0;
    at += 1 + digits;
  }
  if (at == line.size()) return 0;
  if (line[at] == 'Z') {
    ++at;
  } else if (line[at] == '+' || line[at] == '-') {
    ++at;
    if (!Consume(line, at, "dd:dd") && !Consume(line, at, "dddd")) return 0;
  } else {
    return 0;
  }
  if (!Consume(line, at, " ")) return 0;
  return at;
}

}  // namespace vigilon::classify
