#include "classify/required_text.h"

#include <algorithm>
#include <cstddef>

#include "common/ascii.h"

namespace vigilon::classify {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool IsAsciiAlnum(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of the counted repetition "{n}", "{n,}" or "{n,m}" at `at`; 0 when the
// brace is a plain character there, as RE2 takes it then.
std::size_t RepetitionLength(std::string_view p, std::size_t at) {
  std::size_t i = at + 1;
  const std::size_t digits = i;
  while (i < p.size() && IsAsciiDigit(p[i])) ++i;
  if (i == digits) return 0;
  if (i < p.size() && p[i] == ',') {
    ++i;
    while (i < p.size() && IsAsciiDigit(p[i])) ++i;
  }
  return i < p.size() && p[i] == '}' ? i + 1 - at : 0;
}

// Past the escape at `at` (a backslash) that stands for no one known character: a
// class (\d, \pN, \p{Greek}), an assertion (\b, \A) or a character written by its code
// (\x41, \n); npos for an escape not known here.
std::size_t SkipEscape(std::string_view p, std::size_t at) {
  if (at + 1 >= p.size()) return npos;
  switch (p[at + 1]) {
    case 'd':
    case 'D':
    case 's':
    case 'S':
    case 'w':
    case 'W':
    case 'b':
    case 'B':
    case 'A':
    case 'z':
    case 'C':
    case 'a':
    case 'f':
    case 't':
    case 'n':
    case 'r':
    case 'v':
      return at + 2;
    case 'p':
    case 'P':
    case 'x': {
      if (at + 2 < p.size() && p[at + 2] == '{') {
        const std::size_t close = p.find('}', at + 3);
        return close == npos ? npos : close + 1;
      }
      return p[at + 1] == 'x' ? at + 4 : at + 3;
    }
    default:
      return npos;
  }
}

// Past the character class that begins at `at` ("["); npos when it holds a named class
// ("[:alpha:]") or does not end.
std::size_t SkipClass(std::string_view p, std::size_t at) {
  std::size_t i = at + 1;
  if (i < p.size() && p[i] == '^') ++i;
  if (i < p.size() && p[i] == ']') ++i;  // a "]" first is a plain character
  while (i < p.size()) {
    if (p[i] == '\\') {
      i += 2;
    } else if (p[i] == '[' && i + 1 < p.size() && p[i + 1] == ':') {
      return npos;
    } else if (p[i] == ']') {
      return i + 1;
    } else {
      ++i;
    }
  }
  return npos;
}

// Past the group that begins at `at` ("("), with what it holds; npos when it does not
// end or holds what SkipClass refuses.
std::size_t SkipGroup(std::string_view p, std::size_t at) {
  int depth = 0;
  for (std::size_t i = at; i < p.size();) {
    switch (p[i]) {
      case '\\':
        i += 2;
        break;
      case '[':
        i = SkipClass(p, i);
        if (i == npos) return npos;
        break;
      case '(':
        ++depth;
        ++i;
        break;
      case ')':
        if (--depth == 0) return i + 1;
        ++i;
        break;
      default:
        ++i;
    }
  }
  return npos;
}

// The runs of plain characters of the top level, as they end.
class Runs {
 public:
  void Add(char c) {
    run_ += c;
    last_is_plain_ = true;
  }
  // What stood last is repeated: it is no longer required, whatever it was.
  void Repeat() {
    if (last_is_plain_) run_.pop_back();
    Break();
  }
  // Something other than a plain character.
  void Break() {
    if (!run_.empty()) inner_.push_back(run_);
    if (!prefix_known_) prefix_ = run_;
    prefix_known_ = true;
    run_.clear();
    last_is_plain_ = false;
  }
  RequiredText Result() {
    Break();
    std::stable_sort(inner_.begin(), inner_.end(), [](const std::string& a, const std::string& b) {
      return a.size() > b.size();
    });
    return {prefix_, inner_};
  }

 private:
  std::string run_;
  std::string prefix_;
  std::vector<std::string> inner_;
  bool prefix_known_ = false;
  bool last_is_plain_ = false;
};

}  // namespace

RequiredText FindRequiredText(std::string_view p) {
  // Quoted text (\Q(\E) may hold brackets that open nothing.
  if (p.find("\\Q") != npos) return {};
  Runs runs;
  bool any_atom = false;
  std::size_t i = p.starts_with('^') ? 1 : 0;
  while (i < p.size()) {
    const char c = p[i];
    std::size_t next = i + 1;
    bool atom = true;  // c begins something a repetition can follow
    switch (c) {
      case '|':  // an alternative at the top level: nothing is required of every match
      case ')':
        return {};
      case '*':
      case '+':
      case '?':
        if (!any_atom) return {};
        runs.Repeat();
        atom = false;
        break;
      case '{':
        if (const std::size_t length = RepetitionLength(p, i); length > 0 && any_atom) {
          runs.Repeat();
          next = i + length;
          atom = false;
        } else {
          runs.Add(c);
        }
        break;
      case '\\':
        if (i + 1 < p.size() && static_cast<unsigned char>(p[i + 1]) < 0x80 &&
            !IsAsciiAlnum(p[i + 1])) {
          runs.Add(p[i + 1]);
          next = i + 2;
        } else {
          next = SkipEscape(p, i);
          if (next == npos) return {};
          runs.Break();
        }
        break;
      case '[':
        next = SkipClass(p, i);
        if (next == npos) return {};
        runs.Break();
        break;
      case '(': {
        // Flags set at the top level ("(?i)") change how the rest matches; in a group
        // of their own ("(?i:a)") only the group.
        const std::string_view opening = p.substr(i);
        if (opening.starts_with("(?") && !opening.starts_with("(?P<") &&
            !opening.starts_with("(?<")) {
          const std::size_t flags_end = opening.find_first_not_of("imsU-", 2);
          if (flags_end == npos || opening[flags_end] != ':') return {};
        }
        next = SkipGroup(p, i);
        if (next == npos) return {};
        runs.Break();
        break;
      }
      case '.':
      case '^':
      case '$':
        runs.Break();
        break;
      default:
        runs.Add(c);
    }
    if (!atom) {
      // A lazy or possessive mark after a repetition belongs to it.
      if (next < p.size() && p[next] == '?') ++next;
    }
    any_atom = atom;
    i = next;
  }
  return runs.Result();
}

}  // namespace vigilon::classify
