#include "classify/syslog_header.h"

#include "common/ascii.h"

namespace vigilon::classify {

namespace {

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
// [a-zA-Z0-9_\-]
bool IsProgramChar(char c) {
  return IsUpper(c) || IsLower(c) || IsAsciiDigit(c) || c == '_' || c == '-';
}
// [a-zA-Z0-9_\-\.]
bool IsHostChar(char c) { return IsProgramChar(c) || c == '.'; }
// \s: no vertical tab.
bool IsPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// A cursor over the line that never reads past its end.
class Cursor {
 public:
  explicit Cursor(std::string_view line) : line_(line) {}

  std::size_t position() const { return at_; }
  bool Next(char c) const { return at_ < line_.size() && line_[at_] == c; }
  bool NextIs(bool (*test)(char)) const { return at_ < line_.size() && test(line_[at_]); }
  // Takes c when it comes next.
  bool Take(char c) {
    if (!Next(c)) return false;
    ++at_;
    return true;
  }
  // Takes the characters that pass `test`, at most `most` of them; returns how many.
  std::size_t TakeWhile(bool (*test)(char), std::size_t most = std::string_view::npos) {
    const std::size_t from = at_;
    while (at_ - from < most && NextIs(test)) ++at_;
    return at_ - from;
  }

 private:
  std::string_view line_;
  std::size_t at_ = 0;
};

// "(?P<host>[a-zA-Z0-9_\-\.]+) (?P<ident>[a-zA-Z0-9_\-]+)(\[(?P<pid>\d+)\])?: ". Host
// and program are runs of characters that the space, "[" and ":" after them are not.
bool TakeHostAndProgram(Cursor& at) {
  if (at.TakeWhile(IsHostChar) == 0 || !at.Take(' ')) return false;
  if (at.TakeWhile(IsProgramChar) == 0) return false;
  if (at.Take('[') && (at.TakeWhile(IsAsciiDigit) == 0 || !at.Take(']'))) return false;
  return at.Take(':') && at.Take(' ');
}

// "[A-Z][a-z]{2}\s+\d{1,2} (\d{2}:?){3} ". A colon after a pair of digits is always
// taken: leaving it would need a digit or the closing space where it stands.
bool TakeTimestamp(Cursor& at) {
  if (at.TakeWhile(IsUpper, 1) != 1 || at.TakeWhile(IsLower, 2) != 2) return false;
  if (at.TakeWhile(IsPatternSpace) == 0) return false;
  if (at.TakeWhile(IsAsciiDigit, 2) == 0 || !at.Take(' ')) return false;
  for (int pair = 0; pair < 3; ++pair) {
    if (at.TakeWhile(IsAsciiDigit, 2) != 2) return false;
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

}  // namespace vigilon::classify
