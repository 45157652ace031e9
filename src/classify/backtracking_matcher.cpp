#include "classify/backtracking_matcher.h"

#include <string.h>  // memrchr

#include <cstddef>
#include <optional>
#include <utility>

#include "classify/same_bytes.h"
#include "common/ascii.h"

namespace vigilon::classify {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The pattern as a tree.
struct Node {
  enum Kind { kLiteral, kClass, kConcat, kAlternation, kCapture, kOptional, kEnd } kind;
  std::string literal;      // kLiteral
  std::bitset<256> set;     // kClass
  std::uint32_t min = 1;    // kClass
  std::uint32_t max = 1;    // kClass; kUnbounded: no limit
  std::vector<Node> parts;  // kConcat, kAlternation; kCapture and kOptional: one
  int group = 0;            // kCapture
};

constexpr std::uint32_t kUnbounded = 0xFFFFFFFF;
constexpr std::uint32_t kMaxRepeat = 1000;  // RE2's own limit

bool IsAsciiAlnum(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int HexValue(char c) {
  if (IsAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::bitset<256> Range(int from, int to) {
  std::bitset<256> set;
  for (int c = from; c <= to; ++c) set.set(static_cast<std::size_t>(c));
  return set;
}

// \s: RE2's Perl class, which leaves out the vertical tab.
std::bitset<256> Space() {
  std::bitset<256> set;
  for (char c : {' ', '\t', '\n', '\f', '\r'}) set.set(static_cast<unsigned char>(c));
  return set;
}

std::array<bool, 256> ByteClassOf(const std::bitset<256>& set) {
  std::array<bool, 256> bytes{};
  for (std::size_t c = 0; c < bytes.size(); ++c) bytes[c] = set.test(c);
  return bytes;
}

std::bitset<256> Word() {
  return Range('0', '9') | Range('A', 'Z') | Range('a', 'z') | Range('_', '_');
}

}  // namespace

// Recursive descent over the subset; any construct outside it sets failed_.
class BacktrackingMatcher::Parser {
 public:
  explicit Parser(std::string_view p) : p_(p) {}

  std::optional<Node> Parse(int& groups) {
    if (p_.starts_with('^')) at_ = 1;
    Node tree = Alternation();
    if (failed_ || at_ != p_.size()) return std::nullopt;
    groups = groups_;
    return tree;
  }

 private:
  bool AtEnd() const { return at_ >= p_.size(); }
  char Peek() const { return p_[at_]; }
  bool Take(std::string_view text) {
    if (!p_.substr(at_).starts_with(text)) return false;
    at_ += text.size();
    return true;
  }
  Node Fail() {
    failed_ = true;
    return {Node::kConcat};
  }

  Node Alternation() {
    Node first = Concatenation();
    if (AtEnd() || Peek() != '|') return first;
    Node alternation{Node::kAlternation};
    alternation.parts.push_back(std::move(first));
    while (!failed_ && Take("|")) alternation.parts.push_back(Concatenation());
    return alternation;
  }

  Node Concatenation() {
    Node concatenation{Node::kConcat};
    while (!failed_ && !AtEnd() && Peek() != '|' && Peek() != ')') {
      concatenation.parts.push_back(Repeated());
    }
    return concatenation;
  }

  // An atom and the repetition after it.
  Node Repeated() {
    Node atom = Atom();
    if (failed_ || AtEnd()) return atom;
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    const char c = Peek();
    if (c == '*') {
      min = 0, max = kUnbounded, ++at_;
    } else if (c == '+') {
      min = 1, max = kUnbounded, ++at_;
    } else if (c == '?') {
      min = 0, max = 1, ++at_;
    } else if (c == '{' && Counted(min, max)) {
    } else {
      return atom;
    }
    // Lazy repetition, and a repetition repeated, are outside the subset.
    if (!AtEnd() && (Peek() == '?' || Peek() == '*' || Peek() == '+' || Peek() == '{')) {
      return Fail();
    }
    if (atom.kind == Node::kLiteral) {  // one character
      Node repeated{Node::kClass};
      repeated.set.set(static_cast<unsigned char>(atom.literal[0]));
      atom = std::move(repeated);
    }
    if (atom.kind == Node::kClass) {
      atom.min = min;
      atom.max = max;
      return atom;
    }
    // Groups may only be optional.
    if ((atom.kind != Node::kCapture && atom.kind != Node::kConcat &&
         atom.kind != Node::kAlternation) ||
        min != 0 || max != 1) {
      return Fail();
    }
    Node optional{Node::kOptional};
    optional.parts.push_back(std::move(atom));
    return optional;
  }

  // "{n}", "{n,}" or "{n,m}" at at_; a brace that opens none of them is a character.
  bool Counted(std::uint32_t& min, std::uint32_t& max) {
    std::size_t i = at_ + 1;
    auto number = [&](std::uint32_t& value) {
      const std::size_t from = i;
      value = 0;
      while (i < p_.size() && IsAsciiDigit(p_[i]) && value <= kMaxRepeat) {
        value = value * 10 + static_cast<std::uint32_t>(p_[i++] - '0');
      }
      return i > from;
    };
    if (!number(min)) return false;
    max = min;
    if (i < p_.size() && p_[i] == ',') {
      ++i;
      if (!number(max)) max = kUnbounded;
    }
    if (i >= p_.size() || p_[i] != '}') return false;
    if (min > kMaxRepeat || (max != kUnbounded && (max > kMaxRepeat || max < min))) {
      Fail();
      return false;
    }
    at_ = i + 1;
    return true;
  }

  Node Literal(char c) {
    Node literal{Node::kLiteral};
    literal.literal = std::string(1, c);
    return literal;
  }
  Node Class(std::bitset<256> set) {
    Node node{Node::kClass};
    node.set = set;
    return node;
  }

  Node Atom() {
    const char c = Peek();
    switch (c) {
      case '(':
        return Group();
      case '[':
        return Bracketed();
      case '.':
        ++at_;
        return Class(~Range('\n', '\n'));
      case '\\': {
        std::bitset<256> set;
        std::optional<char> single;
        if (!Escape(set, single)) return Fail();
        return single ? Literal(*single) : Class(set);
      }
      case '$':
        ++at_;
        return {Node::kEnd};
      case '^':
      case '*':
      case '+':
      case '?':
        return Fail();
      case '{': {
        std::uint32_t min = 0;
        std::uint32_t max = 0;
        const std::size_t before = at_;
        if (Counted(min, max)) return Fail();  // a repetition of nothing
        at_ = before + 1;
        return Literal(c);
      }
      default:
        ++at_;
        return Literal(c);
    }
  }

  Node Group() {
    int group = 0;
    if (Take("(?P<") || Take("(?<")) {
      const std::size_t close = p_.find('>', at_);
      if (close == npos || close == at_) return Fail();
      for (std::size_t i = at_; i < close; ++i) {
        if (!IsAsciiAlnum(p_[i]) && p_[i] != '_') return Fail();
      }
      at_ = close + 1;
      group = ++groups_;
    } else if (Take("(?:")) {
    } else if (Take("(?")) {
      return Fail();  // flags
    } else {
      ++at_;
      group = ++groups_;
    }
    Node inner = Alternation();
    if (failed_ || !Take(")")) return Fail();
    if (group == 0) return inner;
    Node capture{Node::kCapture};
    capture.group = group;
    capture.parts.push_back(std::move(inner));
    return capture;
  }

  // An escape at at_: one character (`single`), or a class added to `set`.
  bool Escape(std::bitset<256>& set, std::optional<char>& single) {
    if (at_ + 1 >= p_.size()) return false;
    const char c = p_[at_ + 1];
    at_ += 2;
    if (static_cast<unsigned char>(c) < 0x80 && !IsAsciiAlnum(c)) {
      single = c;
      return true;
    }
    switch (c) {
      case 'd':
        set |= Range('0', '9');
        return true;
      case 'D':
        set |= ~Range('0', '9');
        return true;
      case 's':
        set |= Space();
        return true;
      case 'S':
        set |= ~Space();
        return true;
      case 'w':
        set |= Word();
        return true;
      case 'W':
        set |= ~Word();
        return true;
      case 'a':
        single = '\a';
        return true;
      case 'f':
        single = '\f';
        return true;
      case 't':
        single = '\t';
        return true;
      case 'n':
        single = '\n';
        return true;
      case 'r':
        single = '\r';
        return true;
      case 'v':
        single = '\v';
        return true;
      case 'x':
        return Hex(single);
      default:
        return false;
    }
  }

  // After "\x": two hex digits, or hex digits in braces, for a byte.
  bool Hex(std::optional<char>& single) {
    int value = 0;
    if (Take("{")) {
      const std::size_t from = at_;
      while (!AtEnd() && HexValue(Peek()) >= 0 && value <= 0xFF)
        value = value * 16 + HexValue(p_[at_++]);
      if (at_ == from || !Take("}")) return false;
    } else {
      if (at_ + 2 > p_.size() || HexValue(p_[at_]) < 0 || HexValue(p_[at_ + 1]) < 0) return false;
      value = HexValue(p_[at_]) * 16 + HexValue(p_[at_ + 1]);
      at_ += 2;
    }
    if (value > 0xFF) return false;
    single = static_cast<char>(value);
    return true;
  }

  Node Bracketed() {
    ++at_;
    const bool negated = Take("^");
    std::bitset<256> set;
    bool first = true;
    while (true) {
      if (AtEnd()) return Fail();
      if (Peek() == ']' && !first) break;
      if (Peek() == '[' && at_ + 1 < p_.size() && p_[at_ + 1] == ':') return Fail();
      first = false;
      std::optional<char> low;
      if (!ClassCharacter(set, low)) return Fail();
      if (!low) {  // \d and the like, which cannot begin a range
        if (at_ + 1 < p_.size() && Peek() == '-' && p_[at_ + 1] != ']') return Fail();
        continue;
      }
      if (at_ + 1 < p_.size() && Peek() == '-' && p_[at_ + 1] != ']') {
        ++at_;
        std::optional<char> high;
        if (!ClassCharacter(set, high) || !high ||
            static_cast<unsigned char>(*high) < static_cast<unsigned char>(*low)) {
          return Fail();
        }
        set |= Range(static_cast<unsigned char>(*low), static_cast<unsigned char>(*high));
      } else {
        set.set(static_cast<unsigned char>(*low));
      }
    }
    ++at_;
    return Class(negated ? ~set : set);
  }

  bool ClassCharacter(std::bitset<256>& set, std::optional<char>& single) {
    if (Peek() == '\\') return Escape(set, single);
    single = p_[at_++];
    return true;
  }

  std::string_view p_;
  std::size_t at_ = 0;
  int groups_ = 0;
  bool failed_ = false;
};

// Lays the tree out as a program of instructions.
class BacktrackingMatcher::Compiler {
 public:
  explicit Compiler(BacktrackingMatcher& out) : out_(out) {}

  void Compile(const Node& tree) {
    Emit({Op::kSave, 0});
    Lay(tree);
    Emit({Op::kSave, 1});
    Emit({Op::kMatch});
    std::uint32_t records = 0;
    for (Inst& inst : out_.program_) {
      if (inst.op != Op::kRepeat) continue;
      inst.record = records++;
      inst.follow = Follow(static_cast<std::size_t>(&inst - out_.program_.data()) + 1);
      inst.follow.only_longest =
          inst.follow.kind == Follower::kLiteral &&
          !out_.classes_[inst.a][static_cast<unsigned char>(out_.text_[inst.follow.at])];
    }
    for (std::size_t pc = 0; pc < out_.program_.size(); ++pc) Anchor(pc);
  }

 private:
  std::uint32_t Here() const { return static_cast<std::uint32_t>(out_.program_.size()); }
  std::uint32_t Emit(Inst inst) {
    out_.program_.push_back(inst);
    return Here() - 1;
  }

  void EmitLiteral(const std::string& literal) {
    Emit({Op::kLiteral, static_cast<std::uint32_t>(out_.text_.size()),
          static_cast<std::uint32_t>(literal.size())});
    out_.text_ += literal;
  }

  void Lay(const Node& node) {
    switch (node.kind) {
      case Node::kLiteral:
        EmitLiteral(node.literal);
        return;
      case Node::kClass: {
        std::uint32_t index = kDotClass;
        if (node.set != ~Range('\n', '\n')) {
          index = static_cast<std::uint32_t>(out_.classes_.size());
          out_.classes_.push_back(ByteClassOf(node.set));
        }
        Emit({Op::kRepeat, index, node.min, node.max});
        return;
      }
      case Node::kConcat: {
        // Literals side by side are one instruction.
        std::string literal;
        for (const Node& part : node.parts) {
          if (part.kind == Node::kLiteral) {
            literal += part.literal;
            continue;
          }
          if (!literal.empty()) EmitLiteral(std::exchange(literal, std::string()));
          Lay(part);
        }
        if (!literal.empty()) EmitLiteral(literal);
        return;
      }
      case Node::kAlternation: {
        std::vector<std::uint32_t> jumps;
        for (std::size_t i = 0; i < node.parts.size(); ++i) {
          std::uint32_t split = 0;
          if (i + 1 < node.parts.size()) split = Emit({Op::kSplit, Here() + 1});
          Lay(node.parts[i]);
          if (i + 1 < node.parts.size()) {
            jumps.push_back(Emit({Op::kJump}));
            out_.program_[split].b = Here();
          }
        }
        for (std::uint32_t jump : jumps) out_.program_[jump].a = Here();
        return;
      }
      case Node::kCapture:
        Emit({Op::kSave, static_cast<std::uint32_t>(2 * node.group)});
        Lay(node.parts[0]);
        Emit({Op::kSave, static_cast<std::uint32_t>(2 * node.group + 1)});
        return;
      case Node::kOptional: {
        const std::uint32_t split = Emit({Op::kSplit, Here() + 1});
        Lay(node.parts[0]);
        out_.program_[split].b = Here();
        return;
      }
      case Node::kEnd:
        Emit({Op::kEnd});
        return;
    }
  }

  // The first instruction from `pc` on that is not a save or a jump.
  std::size_t NextConsuming(std::size_t pc) const {
    const std::vector<Inst>& program = out_.program_;
    while (pc < program.size() && (program[pc].op == Op::kSave || program[pc].op == Op::kJump)) {
      pc = program[pc].op == Op::kJump ? program[pc].a : pc + 1;
    }
    return pc;
  }

  // Anchors the repeat at `pc` on the second literal, where its follower allows.
  void Anchor(std::size_t pc) {
    Inst& inst = out_.program_[pc];
    if (inst.op != Op::kRepeat || inst.follow.kind != Follower::kLiteral ||
        inst.follow.only_longest) {
      return;
    }
    const std::size_t first = NextConsuming(pc + 1);    // the follower's literal
    const std::size_t then = NextConsuming(first + 1);  // the run after it
    if (then >= out_.program_.size()) return;
    const Inst& run = out_.program_[then];
    const char last = out_.text_[inst.follow.at + inst.follow.length - 1];
    if (run.op != Op::kRepeat || !run.follow.only_longest ||
        out_.classes_[run.a][static_cast<unsigned char>(last)]) {
      return;
    }
    inst.follow.anchored = true;
    inst.follow.then_class = run.a;
    inst.follow.then_min = run.b;
    inst.follow.then_max = run.c;
    inst.follow.then_at = run.follow.at;
    inst.follow.then_length = run.follow.length;
    inst.follow.then_key = run.follow.key;
  }

  // What the instructions from `pc` on need first, saves and jumps passed over.
  Follower Follow(std::size_t pc) const {
    const std::vector<Inst>& program = out_.program_;
    while (pc < program.size()) {
      const Inst& inst = program[pc];
      if (inst.op == Op::kSave) {
        ++pc;
      } else if (inst.op == Op::kJump) {
        pc = inst.a;
      } else if (inst.op == Op::kLiteral) {
        const std::string_view literal = std::string_view(out_.text_).substr(inst.a, inst.b);
        return {.kind = Follower::kLiteral,
                .at = inst.a,
                .length = inst.b,
                .key = RarestPosition(literal)};
      } else if (inst.op == Op::kEnd) {
        return {.kind = Follower::kEnd};
      } else {
        return {};
      }
    }
    return {};
  }

  // How rarely a byte appears in log messages, roughly: the rarest one of a literal is
  // the one to look for.
  static int Rarity(char c) {
    if (c == ' ') return 0;
    if (std::string_view("etaoinsrhl").find(c) != npos) return 1;
    if ((c >= 'a' && c <= 'z') || IsAsciiDigit(c)) return 2;
    if (c >= 'A' && c <= 'Z') return 3;
    return 4;
  }
  static std::uint32_t RarestPosition(std::string_view literal) {
    std::uint32_t rarest = 0;
    for (std::uint32_t i = 1; i < literal.size(); ++i) {
      if (Rarity(literal[i]) > Rarity(literal[rarest])) rarest = i;
    }
    return rarest;
  }

  BacktrackingMatcher& out_;
};

std::unique_ptr<BacktrackingMatcher> BacktrackingMatcher::Compile(std::string_view pattern) {
  if (pattern.find("\\Q") != npos) return nullptr;
  int groups = 0;
  std::optional<Node> tree = Parser(pattern).Parse(groups);
  if (!tree || groups > kMaxGroups) return nullptr;
  std::unique_ptr<BacktrackingMatcher> matcher(new BacktrackingMatcher());
  matcher->groups_ = groups;
  matcher->classes_.push_back(ByteClassOf(~Range('\n', '\n')));  // kDotClass
  Compiler(*matcher).Compile(*tree);
  return matcher;
}

std::unique_ptr<BacktrackingMatcher> BacktrackingMatcher::CompileLike(const re2::RE2& pattern) {
  std::unique_ptr<BacktrackingMatcher> matcher = Compile(pattern.pattern());
  if (matcher && matcher->group_count() != pattern.NumberOfCapturingGroups()) matcher.reset();
  return matcher;
}

bool MatchAtStart(const BacktrackingMatcher* quick, const re2::RE2& pattern, std::string_view text,
                  re2::StringPiece* groups, int n, bool& quick_gave_up) {
  if (quick != nullptr) {
    switch (quick->Match(text, groups, n)) {
      case BacktrackingMatcher::Outcome::kMatch:
        return true;
      case BacktrackingMatcher::Outcome::kNoMatch:
        return false;
      case BacktrackingMatcher::Outcome::kGaveUp:
        quick_gave_up = true;
        break;
    }
  }
  return pattern.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                       re2::RE2::ANCHOR_START, groups, n);
}

namespace {

// A place to go back to.
struct Choice {
  enum Kind : std::uint8_t { kBranch, kShorter, kRestore } kind;
  std::uint32_t pc;     // kBranch: where to go on; kShorter: the repeat; kRestore: the slot
  std::uint32_t pos;    // kBranch: where in the text; kShorter: where the run began;
                        // kRestore: the slot's value before
  std::uint32_t count;  // kShorter: the run's length last tried
  std::uint32_t limit;  // kShorter: see Fitting
  std::uint32_t top;    // kShorter: where the longest run ended
};

constexpr std::uint32_t kUnset = 0xFFFFFFFF;

// The choices left, on the stack: a search that needs more gives up.
class Choices {
 public:
  static constexpr std::size_t kCapacity = 256;
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == kCapacity; }
  void push(Choice choice) { choices_[size_++] = choice; }
  Choice pop() { return choices_[--size_]; }

 private:
  std::array<Choice, kCapacity> choices_;
  std::size_t size_ = 0;
};

}  // namespace

std::uint32_t BacktrackingMatcher::Fitting(const Inst& repeat, std::string_view text,
                                           std::uint32_t from, std::uint32_t min,
                                           std::uint32_t longest, std::uint32_t& limit,
                                           const Failing& failing, Budget& budget) const {
  const auto size = static_cast<std::uint32_t>(text.size());
  if (longest < min || longest == kUnset) return kUnset;
  if (failing.Holds(from + longest)) {
    if (failing.lo <= from + min) return kUnset;
    longest = failing.lo - 1 - from;
  }
  const Follower& follow = repeat.follow;
  switch (follow.kind) {
    case Follower::kAnything:
      return longest;
    case Follower::kEnd:
      return from + longest == size ? longest : kUnset;
    case Follower::kLiteral:
      break;
  }
  // The one run that can be followed by the literal; the literal's own instruction checks it.
  if (follow.only_longest) return longest;
  if (follow.anchored) return Anchored(repeat, text, from, min, longest, limit, failing, budget);
  // The literal must fit after the run: it begins at from + count, count in [min, longest].
  if (follow.length > size - from - min) return kUnset;
  const std::string_view literal = std::string_view(text_).substr(follow.at, follow.length);
  const std::uint32_t last_begin = std::min(from + longest, size - follow.length);
  const char wanted = literal[follow.key];
  std::uint32_t end = last_begin + 1;  // candidate beginnings lie in [from + min, end)
  while (end > from + min) {
    const void* hit = ::memrchr(text.data() + from + min + follow.key, wanted, end - (from + min));
    if (hit == nullptr) {
      budget -= end - (from + min);
      return kUnset;
    }
    const auto begin =
        static_cast<std::uint32_t>(static_cast<const char*>(hit) - text.data()) - follow.key;
    budget -= end - begin + literal.size();
    if (failing.Holds(begin)) {
      end = failing.lo;
      continue;
    }
    if (LiteralAt(text, begin, literal)) return begin - from;
    end = begin;
  }
  return kUnset;
}

// The run can end at from + count only where the first literal stands, the run of the
// other class after it ends at the second literal. From each second literal, right to
// left, that run is followed back to where it begins, which is where the first literal
// must end: the counts come in the order they would be tried, and no other count can
// match. Runs followed back for different second literals do not overlap.
std::uint32_t BacktrackingMatcher::Anchored(const Inst& repeat, std::string_view text,
                                            std::uint32_t from, std::uint32_t min,
                                            std::uint32_t longest, std::uint32_t& limit,
                                            const Failing& failing, Budget& budget) const {
  const auto size = static_cast<std::uint32_t>(text.size());
  const Follower& follow = repeat.follow;
  const std::string_view first = std::string_view(text_).substr(follow.at, follow.length);
  const std::string_view second =
      std::string_view(text_).substr(follow.then_at, follow.then_length);
  const ByteClass& then = classes_[follow.then_class];
  const std::uint64_t lowest = std::uint64_t{from} + min + first.size() + follow.then_min;
  if (second.size() > size || lowest > size - second.size()) return kUnset;
  // Second literals may begin in [lowest, end).
  std::uint32_t end =
      std::min<std::uint32_t>(limit, size - static_cast<std::uint32_t>(second.size()) + 1);
  const char wanted = second[follow.then_key];
  while (end > lowest) {
    const void* hit = ::memrchr(text.data() + lowest + follow.then_key, wanted,
                                end - static_cast<std::uint32_t>(lowest));
    if (hit == nullptr) {
      budget -= end - lowest;
      return kUnset;
    }
    const auto at =
        static_cast<std::uint32_t>(static_cast<const char*>(hit) - text.data()) - follow.then_key;
    budget -= end - at + second.size();
    end = at;
    if (!LiteralAt(text, at, second)) continue;
    std::uint32_t begin = at;  // of the run before the second literal
    while (begin > from && then[static_cast<unsigned char>(text[begin - 1])]) --begin;
    budget -= at - begin + first.size();
    // This and every earlier second literal leave too little room for the first run.
    if (begin < from + min + first.size()) return kUnset;
    const std::uint32_t run = at - begin;
    if (run < follow.then_min || run > follow.then_max) continue;
    const std::uint32_t count = begin - static_cast<std::uint32_t>(first.size()) - from;
    if (count > longest || failing.Holds(from + count) || !LiteralAt(text, from + count, first)) {
      continue;
    }
    limit = at;
    return count;
  }
  return kUnset;
}

BacktrackingMatcher::Outcome BacktrackingMatcher::Match(std::string_view text,
                                                        re2::StringPiece* groups, int n) const {
  Choices choices;
  std::array<std::uint32_t, 2 * (kMaxGroups + 1)> slots;
  slots.fill(kUnset);
  const auto size = static_cast<std::uint32_t>(text.size());
  // Every instruction costs one, and every byte it looks at one more: lines of the
  // rules' kind match within a few passes over them, and a search that needs more is
  // handed back, however often its runs begin again.
  Budget budget = kBaseBudget + kBudgetPerByte * static_cast<Budget>(text.size());
  std::uint32_t pc = 0;
  std::uint32_t pos = 0;

  // What the search has learnt of the ends after each repeat; a record is read only once
  // written (and left unset before, as the hot path has no use for it).
  std::array<Failing, kMaxRecords> records;
  std::uint32_t recorded = 0;  // bit r: records[r] written
  static_assert(kMaxRecords <= 32);
  static constexpr Failing kNone{1, 0};
  auto failing = [&](const Inst& repeat) -> const Failing& {
    return repeat.record < kMaxRecords && (recorded >> repeat.record & 1) != 0
               ? records[repeat.record]
               : kNone;
  };
  // Resuming after `repeat` anywhere in [lo, hi] fails.
  auto learn = [&](const Inst& repeat, std::uint32_t lo, std::uint32_t hi) {
    if (repeat.record >= kMaxRecords) return;
    Failing& known = records[repeat.record];
    if ((recorded >> repeat.record & 1) != 0 && lo <= known.hi + 1 && hi + 1 >= known.lo) {
      known = {std::min(lo, known.lo), std::max(hi, known.hi)};
    } else {
      known = {lo, hi};
    }
    recorded |= 1u << repeat.record;
  };
  // The line feed that ends "." runs from any position in [newline_from, newline_at].
  std::uint32_t newline_from = kUnset;
  std::uint32_t newline_at = kUnset;

  // The length of the longest run of bytes of class `set` at `from`, at most `max`.
  auto run = [&](const Inst& repeat, std::uint32_t from) -> std::uint32_t {
    const std::uint32_t max = std::min(repeat.c, size - from);
    if (repeat.a == kDotClass) {  // "." runs to the end of the line: found by memchr once
      if (newline_from == kUnset || from > newline_at) {
        const void* newline = ::memchr(text.data() + from, '\n', size - from);
        newline_at =
            newline == nullptr
                ? size
                : static_cast<std::uint32_t>(static_cast<const char*>(newline) - text.data());
        budget -= newline_at - from;
        newline_from = from;
      } else if (from < newline_from) {
        const void* newline = ::memchr(text.data() + from, '\n', newline_from - from);
        if (newline != nullptr) {
          newline_at = static_cast<std::uint32_t>(static_cast<const char*>(newline) - text.data());
        }
        budget -= newline_from - from;
        newline_from = from;
      }
      return std::min(newline_at - from, max);
    }
    const ByteClass& set = classes_[repeat.a];
    std::uint32_t length = 0;
    while (length < max && set[static_cast<unsigned char>(text[from + length])]) ++length;
    budget -= length;
    return length;
  };
  while (true) {
    if (--budget < 0 || choices.full()) return Outcome::kGaveUp;
    const Inst& inst = program_[pc];
    bool failed = false;
    switch (inst.op) {
      case Op::kLiteral: {
        budget -= inst.b;
        failed =
            pos + inst.b > size || !SameBytes(text.data() + pos, text_.data() + inst.a, inst.b);
        if (!failed) {
          pos += inst.b;
          ++pc;
        }
        break;
      }
      case Op::kRepeat: {
        const std::uint32_t longest = run(inst, pos);
        std::uint32_t limit = kUnset;
        const std::uint32_t count =
            inst.follow.only_longest
                ? (longest >= inst.b ? longest : kUnset)
                : Fitting(inst, text, pos, inst.b, longest, limit, failing(inst), budget);
        if (count == kUnset) {
          if (!inst.follow.only_longest && longest >= inst.b) {
            learn(inst, pos + inst.b, pos + longest);
          }
          failed = true;
          break;
        }
        // Kept even for the shortest run: once it is popped, every end of this run is
        // known to fail.
        if (!inst.follow.only_longest) {
          choices.push({Choice::kShorter, pc, pos, count, limit, pos + longest});
        }
        pos += count;
        ++pc;
        break;
      }
      case Op::kSplit:
        choices.push({Choice::kBranch, inst.b, pos, 0, 0, 0});
        pc = inst.a;
        break;
      case Op::kJump:
        pc = inst.a;
        break;
      case Op::kSave:
        // With nothing to go back to, a failure ends the search: no value to restore.
        if (!choices.empty()) choices.push({Choice::kRestore, inst.a, slots[inst.a], 0, 0, 0});
        slots[inst.a] = pos;
        ++pc;
        break;
      case Op::kEnd:
        if (pos == size) {
          ++pc;
        } else {
          failed = true;
        }
        break;
      case Op::kMatch:
        for (int g = 0; g < n; ++g) {
          const std::uint32_t begin = slots[2 * g];
          const std::uint32_t end = slots[2 * g + 1];
          groups[g] = begin == kUnset || end == kUnset
                          ? re2::StringPiece()
                          : re2::StringPiece(text.data() + begin, end - begin);
        }
        return Outcome::kMatch;
    }
    if (!failed) continue;
    // Back to the latest choice that is left.
    bool resumed = false;
    while (!resumed && !choices.empty()) {
      if (--budget < 0) return Outcome::kGaveUp;
      Choice choice = choices.pop();
      switch (choice.kind) {
        case Choice::kRestore:
          slots[choice.pc] = choice.pos;
          break;
        case Choice::kBranch:
          pc = choice.pc;
          pos = choice.pos;
          resumed = true;
          break;
        case Choice::kShorter: {
          const Inst& repeat = program_[choice.pc];
          std::uint32_t limit = choice.limit;
          const std::uint32_t count = Fitting(repeat, text, choice.pos, repeat.b, choice.count - 1,
                                              limit, failing(repeat), budget);
          if (count == kUnset) {
            learn(repeat, choice.pos + repeat.b, choice.top);
            break;
          }
          choices.push({Choice::kShorter, choice.pc, choice.pos, count, limit, choice.top});
          pc = choice.pc + 1;
          pos = choice.pos + count;
          resumed = true;
          break;
        }
      }
    }
    if (!resumed) return Outcome::kNoMatch;
  }
}

}  // namespace vigilon::classify
