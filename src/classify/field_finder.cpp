#include "classify/field_finder.h"

#include <string.h>  // memrchr

#include <algorithm>
#include <cstddef>

#include "classify/same_bytes.h"

namespace vigilon::classify {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Start of the last `literal` lying wholly within [from, to), or npos. Looks for the
// first character with memrchr: rfind compares at every position.
std::size_t LastWithin(std::string_view text, std::string_view literal, std::size_t from,
                       std::size_t to) {
  if (literal.empty() || to > text.size() || to < from + literal.size()) return npos;
  std::size_t end = to - literal.size() + 1;  // candidate starts lie in [from, end)
  while (end > from) {
    const void* hit = ::memrchr(text.data() + from, literal[0], end - from);
    if (hit == nullptr) return npos;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (LiteralAt(text, at, literal)) return at;
    end = at;
  }
  return npos;
}

// `.` does not match a line feed, so no group of free text reaches past one.
std::size_t LineEnd(std::string_view text, std::size_t from) {
  return std::min(text.find('\n', from), text.size());
}

std::string_view Span(std::string_view text, std::size_t begin, std::size_t end) {
  return text.substr(begin, end - begin);
}

struct Fields {
  std::string_view first;
  std::string_view second;
};

// Greedy "(.*)" first "(.*)" second, from `from`: the first group ends at the last
// `first` that still leaves room for a `second` after it, the second group at the last
// `second`.
std::optional<Fields> TwoFields(std::string_view msg, std::size_t from, std::string_view first,
                                std::string_view second) {
  const std::size_t end = LineEnd(msg, from);
  const std::size_t second_at = LastWithin(msg, second, from + first.size(), end);
  if (second_at == npos) return std::nullopt;
  const std::size_t first_at = LastWithin(msg, first, from, second_at);
  if (first_at == npos) return std::nullopt;
  return Fields{Span(msg, from, first_at), Span(msg, first_at + first.size(), second_at)};
}

std::size_t AfterPrefix(std::string_view msg, std::string_view prefix) {
  return BeginsWith(msg, prefix) ? prefix.size() : npos;
}

// "(password|publickey) for ": the two words differ in their second letter, so at most
// one of them is there. Returns the position after " for ".
std::size_t AfterMethod(std::string_view msg, std::size_t at) {
  if (at == npos) return npos;
  for (std::string_view method : {"password for ", "publickey for "}) {
    if (LiteralAt(msg, at, method)) return at + method.size();
  }
  return npos;
}

std::optional<Match> Ssh(RuleKind kind, std::string_view msg, std::size_t from,
                         std::string_view first, std::string_view second) {
  if (from == npos) return std::nullopt;
  const std::optional<Fields> fields = TwoFields(msg, from, first, second);
  if (!fields) return std::nullopt;
  return Match{kind, fields->first, fields->second};
}

// Prefix, optional method, optional text, then "(.*)" before_address "(.*)"
// after_address. The optional text is taken whenever the rest still matches after it.
std::optional<Match> UserAndAddress(RuleKind kind, const FieldShape& shape, std::string_view msg) {
  std::size_t from = AfterPrefix(msg, shape.prefix);
  if (shape.method) from = AfterMethod(msg, from);
  if (from == npos) return std::nullopt;
  if (!shape.optional.empty() && LiteralAt(msg, from, shape.optional)) {
    if (auto match = Ssh(kind, msg, from + shape.optional.size(), shape.before_address,
                         shape.after_address)) {
      return match;
    }
  }
  return Ssh(kind, msg, from, shape.before_address, shape.after_address);
}

// "\(to (.*)\) (.*) on [^ ]+" from `from`: the user ends at the last " on " followed by
// a character that is not a space (a line feed counts: [^ ] matches it), the target
// user before it at the last ") " that leaves room for the user.
std::optional<Match> Su(RuleKind kind, std::string_view msg, std::size_t from) {
  if (from == npos) return std::nullopt;
  constexpr std::string_view kOn = " on ";
  constexpr std::string_view kClose = ") ";
  std::size_t limit = LineEnd(msg, from);
  std::size_t on = npos;
  while (true) {
    on = LastWithin(msg, kOn, from + kClose.size(), limit);
    if (on == npos) return std::nullopt;
    const std::size_t tty = on + kOn.size();
    if (tty < msg.size() && msg[tty] != ' ') break;
    limit = on + kOn.size() - 1;  // the next candidate starts before this one
  }
  const std::size_t close = LastWithin(msg, kClose, from, on);
  if (close == npos) return std::nullopt;
  return Match{kind, Span(msg, close + kClose.size(), on), {}};
}

// "[ ]*([^:]*) : ...": the user ends where the first colon of the message begins " : ",
// and the rest of the rule must match from there. The leading spaces go to [ ]* unless
// that " : " begins among them, in which case the user is empty.
std::optional<Match> Sudo(RuleKind kind, std::string_view msg, const re2::RE2* tail) {
  if (tail == nullptr) return std::nullopt;
  const std::size_t colon = msg.find(':');
  if (colon == npos || colon == 0) return std::nullopt;
  const std::size_t at = colon - 1;  // where " : " would begin
  const re2::StringPiece text(msg.data(), msg.size());
  if (!tail->Match(text, at, msg.size(), re2::RE2::ANCHOR_START, nullptr, 0)) return std::nullopt;
  const std::size_t spaces = std::min(msg.find_first_not_of(' '), msg.size());
  return Match{kind, Span(msg, std::min(spaces, at), at), {}};
}

}  // namespace

std::optional<Match> FindFields(RuleKind kind, std::string_view msg, const re2::RE2* sudo_tail) {
  const FieldShape& shape = Row(kind).fields;
  switch (shape.form) {
    case FieldShape::kUserAndAddress:
      return UserAndAddress(kind, shape, msg);
    case FieldShape::kSudo:
      return Sudo(kind, msg, sudo_tail);
    case FieldShape::kSu:
      return Su(kind, msg, AfterPrefix(msg, shape.prefix));
  }
  return std::nullopt;
}

}  // namespace vigilon::classify
