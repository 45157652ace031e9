#include "classify/syslog_header.h"

#include <algorithm>
#include <array>

#include "classify/rfc3339_stamp.h"
#include "common/ascii.h"

namespace vigilon::classify {

namespace {

// The character classes of the header pattern, one bit each.
enum Class : unsigned char {
  kUpper = 1,    // [A-Z]
  kLower = 2,    // [a-z]
  kDigit = 4,    // \d
  kProgram = 8,  // [a-zA-Z0-9_\-]
  kHost = 16,    // [a-zA-Z0-9_\-\.]
  kSpace = 32,   // \s: no vertical tab
};

// The classes of every byte, looked up rather than tested one comparison at a time.
constexpr std::array<unsigned char, 256> kClasses = [] {
  std::array<unsigned char, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    unsigned char bits = 0;
    if (c >= 'A' && c <= 'Z') bits |= kUpper | kProgram | kHost;
    if (c >= 'a' && c <= 'z') bits |= kLower | kProgram | kHost;
    if (c >= '0' && c <= '9') bits |= kDigit | kProgram | kHost;
    if (c == '_' || c == '-') bits |= kProgram | kHost;
    if (c == '.') bits |= kHost;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') bits |= kSpace;
    classes[static_cast<std::size_t>(c)] = bits;
  }
  return classes;
}();

// A cursor over the line that never reads past its end.
class Cursor {
 public:
  explicit Cursor(std::string_view line) : line_(line) {}

  std::size_t position() const { return at_; }
  bool Next(char c) const { return at_ < line_.size() && line_[at_] == c; }
  // Takes c when it comes next.
  bool Take(char c) {
    if (!Next(c)) return false;
    ++at_;
    return true;
  }
  // Takes the characters up to the first of `stops` or the end; returns how many.
  std::size_t TakeUntil(std::string_view stops) {
    const std::size_t from = at_;
    while (at_ < line_.size() && stops.find(line_[at_]) == std::string_view::npos) ++at_;
    return at_ - from;
  }
  // Moves past `count` characters, at most to the end.
  void Skip(std::size_t count) { at_ = std::min(at_ + count, line_.size()); }
  // Takes the characters of class `of`, at most `most` of them; returns how many.
  std::size_t TakeWhile(Class of, std::size_t most = std::string_view::npos) {
    const std::size_t from = at_;
    while (at_ - from < most && at_ < line_.size() &&
           (kClasses[static_cast<unsigned char>(line_[at_])] & of) != 0) {
      ++at_;
    }
    return at_ - from;
  }

 private:
  std::string_view line_;
  std::size_t at_ = 0;
};

// "(?P<host>[a-zA-Z0-9_\-\.]+) (?P<ident>[a-zA-Z0-9_\-]+)(\[(?P<pid>\d+)\])?: ". Host
// and program are runs of characters that the space, "[" and ":" after them are not.
// With ProgramNames::kAny the program is any run of bytes up to a space, "[" or ":".
template <ProgramNames programs = ProgramNames::kSyslogTag>
bool TakeHostAndProgram(Cursor& at) {
  if (at.TakeWhile(kHost) == 0 || !at.Take(' ')) return false;
  if constexpr (programs == ProgramNames::kAny) {
    if (at.TakeUntil(" [:") == 0) return false;
  } else if (at.TakeWhile(kProgram) == 0) {
    return false;
  }
  if (at.Take('[') && (at.TakeWhile(kDigit) == 0 || !at.Take(']'))) return false;
  return at.Take(':') && at.Take(' ');
}

// "[A-Z][a-z]{2}\s+\d{1,2} (\d{2}:?){3} ". A colon after a pair of digits is always
// taken: leaving it would need a digit or the closing space where it stands.
bool TakeTimestamp(Cursor& at) {
  if (at.TakeWhile(kUpper, 1) != 1 || at.TakeWhile(kLower, 2) != 2) return false;
  if (at.TakeWhile(kSpace) == 0) return false;
  if (at.TakeWhile(kDigit, 2) == 0 || !at.Take(' ')) return false;
  for (int pair = 0; pair < 3; ++pair) {
    if (at.TakeWhile(kDigit, 2) != 2) return false;
    at.Take(':');
  }
  return at.Take(' ');
}

}  // namespace

std::size_t SyslogHeaderLength(std::string_view line, HeaderStart start) {
  Cursor at(line);
  if (start == HeaderStart::kTimestamp && !TakeTimestamp(at)) return kNoHeader;
  if (!TakeHostAndProgram(at)) return kNoHeader;
  return at.position();
}

namespace {

std::size_t AfterRfc3339Stamp(std::string_view line) {
  const std::size_t stamp = Rfc3339StampLength(line);
  if (stamp == 0) return kNoHeader;
  const std::size_t rest = SyslogHeaderLength(line.substr(stamp), HeaderStart::kHost);
  return rest == kNoHeader ? kNoHeader : stamp + rest;
}

}  // namespace

std::size_t MessageOffset(std::string_view line, Timestamps accepted) {
  switch (accepted) {
    case Timestamps::kTraditional:
      return SyslogHeaderLength(line, HeaderStart::kTimestamp);
    case Timestamps::kRfc3339:
      return AfterRfc3339Stamp(line);
    case Timestamps::kAny:
      // A traditional header begins with a capital letter, an RFC 3339 stamp with a
      // digit: the first byte tells which one a line can have.
      return !line.empty() && IsAsciiDigit(line[0])
                 ? AfterRfc3339Stamp(line)
                 : SyslogHeaderLength(line, HeaderStart::kTimestamp);
  }
  return kNoHeader;
}

std::string_view ProgramName(std::string_view line, std::size_t message) {
  // The header ends in "program: " or "program[digits]: ", and a space comes before the
  // program: read backwards from the message, the program's end and start are plain.
  std::size_t end = message - 2;
  if (line[end - 1] == ']') end = line.rfind('[', end - 1);
  std::size_t start = end;
  while (start > 0 && line[start - 1] != ' ') --start;
  return line.substr(start, end - start);
}

std::size_t MessageOffset(std::string_view line, Timestamps accepted, ProgramNames programs) {
  if (programs == ProgramNames::kSyslogTag) return MessageOffset(line, accepted);
  // As MessageOffset decides between the stamps.
  const bool rfc3339 = accepted == Timestamps::kRfc3339 ||
                       (accepted == Timestamps::kAny && !line.empty() && IsAsciiDigit(line[0]));
  Cursor at(line);
  if (rfc3339) {
    const std::size_t stamp = Rfc3339StampLength(line);
    if (stamp == 0) return kNoHeader;
    at.Skip(stamp);
  } else if (!TakeTimestamp(at)) {
    return kNoHeader;
  }
  return TakeHostAndProgram<ProgramNames::kAny>(at) ? at.position() : kNoHeader;
}

}  // namespace vigilon::classify
