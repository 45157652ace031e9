// A small backtracking matcher for the patterns of rules beyond the ten, when they keep
// to a subset of RE2's syntax: what RE2 gives them, several times faster on log lines,
// since a greedy run followed by fixed text is only tried where that text begins.
//
// The subset: plain and escaped characters, ".", the classes \d \D \s \S \w \W and
// bracketed ones ([^\]] [a-z_]), each with * + ? {n} {n,} {n,m}; groups (?P<name>...),
// (...) and (?:...) with alternatives and an optional ? after them; a leading ^, and $.
// Anything else (flags, lazy repetition, a repeated group, \b, \p, \Q, named classes)
// is not compiled, and RE2 matches those patterns alone.
//
// Matching follows leftmost-first semantics with greedy repetition, as RE2 does (a
// backtracking search in preference order finds the match RE2 reports). The ends after
// a run that the search has found to fail are passed over when the run is entered again
// (see Failing), so that lines made of one fragment over and over match in a pass or
// two. A search pays for each step and for each byte a step looks at; one that spends
// more than its budget, a fixed number of passes over the text, gives up, and the caller
// asks RE2 (whose time is linear in the text too): no line costs more than a few passes
// over it, however its text makes the search go back.
#pragma once

#include <re2/re2.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vigilon::classify {

class BacktrackingMatcher {
 public:
  // The most capturing groups a pattern may have to be compiled.
  static constexpr int kMaxGroups = 16;

  // Compiles `pattern` (RE2 syntax, Latin-1, matched at the start of the text); null
  // when it uses syntax outside the subset or more groups than kMaxGroups.
  static std::unique_ptr<BacktrackingMatcher> Compile(std::string_view pattern);
  // The same for an RE2 pattern (compiled for Latin-1); null also when the two would
  // number its groups differently.
  static std::unique_ptr<BacktrackingMatcher> CompileLike(const re2::RE2& pattern);

  enum class Outcome { kMatch, kNoMatch, kGaveUp };
  // Matches at the start of `text`; on a match, groups[0 .. n) as RE2::Match with
  // ANCHOR_START gives them (a null piece for a group that took no part). n is at most
  // group_count() + 1.
  Outcome Match(std::string_view text, re2::StringPiece* groups, int n) const;

  // Capturing groups of the pattern, as RE2 numbers them.
  int group_count() const { return groups_; }

 private:
  enum class Op : std::uint8_t {
    kLiteral,  // text_ at [a, a + b)
    kRepeat,   // class a, at least b, at most c (kUnbounded: no limit), greedy
    kSplit,    // try a, then b
    kJump,     // to a
    kSave,     // slot a
    kEnd,      // the end of the text
    kMatch,
  };
  // What must follow a repeat's run for the rest to match, when that is known.
  struct Follower {
    enum Kind : std::uint8_t { kAnything, kEnd, kLiteral } kind = kAnything;
    // kLiteral whose first byte the run's class does not hold: the run can only end
    // where the class ends, and shorter runs need not be tried.
    bool only_longest = false;
    std::uint32_t at = 0;  // kLiteral: text_ at [at, at + length)
    std::uint32_t length = 0;
    std::uint32_t key = 0;  // kLiteral: the position in it of the byte looked for first
    // kLiteral followed by a run of one class that can only end where the class ends (a
    // run "then"), and by a second literal after it, as in "(.*) (\S+) port": a run can
    // only end where the second literal stands after such a run, and those places are
    // looked for from the second literal.
    bool anchored = false;
    std::uint32_t then_class = 0;  // the run's class, length and second literal
    std::uint32_t then_min = 0;
    std::uint32_t then_max = 0;
    std::uint32_t then_at = 0;
    std::uint32_t then_length = 0;
    std::uint32_t then_key = 0;
  };
  struct Inst {
    Op op;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint32_t c = 0;
    Follower follow;  // kRepeat
    // kRepeat: which of the search's records of ends that fail it keeps (kMaxRecords
    // and after: none).
    std::uint32_t record = 0;
  };
  // Where the text after a repeat's run is known not to match, as the search learns it:
  // every position in [lo, hi] (none when lo > hi). Whether what follows a repeat
  // matches from a position does not depend on where its run began, so a run entered
  // again, from anywhere, passes over those ends: without that, a run entered at every
  // place an outer run may end would try the same ends again each time.
  struct Failing {
    std::uint32_t lo;
    std::uint32_t hi;
    bool Holds(std::uint32_t at) const { return lo <= at && at <= hi; }
  };
  static constexpr std::uint32_t kMaxRecords = 32;
  static constexpr std::uint32_t kUnbounded = 0xFFFFFFFF;
  static constexpr std::uint32_t kDotClass = 0;  // classes_[0]: ".", any byte but "\n"

  class Parser;
  class Compiler;
  friend class Parser;
  friend class Compiler;

  // What a search may spend: kBaseBudget, and kBudgetPerByte for each byte of the text.
  using Budget = std::int64_t;
  static constexpr Budget kBaseBudget = 256;
  static constexpr Budget kBudgetPerByte = 16;

  BacktrackingMatcher() = default;
  // The longest run length in [min, longest] after which `repeat`'s follower can match at
  // from + length, and which `failing` does not hold, or kUnset. For an anchored
  // follower, only second literals that begin before `limit` are looked at, and `limit`
  // becomes where the one found begins. The bytes looked at are taken from `budget`.
  std::uint32_t Fitting(const Inst& repeat, std::string_view text, std::uint32_t from,
                        std::uint32_t min, std::uint32_t longest, std::uint32_t& limit,
                        const Failing& failing, Budget& budget) const;
  std::uint32_t Anchored(const Inst& repeat, std::string_view text, std::uint32_t from,
                         std::uint32_t min, std::uint32_t longest, std::uint32_t& limit,
                         const Failing& failing, Budget& budget) const;

  std::vector<Inst> program_;
  std::string text_;  // the literals
  // Whether each byte is in the class; a table of bytes is quicker to test than bits.
  using ByteClass = std::array<bool, 256>;
  std::vector<ByteClass> classes_;
  int groups_ = 0;
};

// Whether `pattern` matches at the start of `text`, groups[0 .. n) as RE2 gives them:
// asked of `quick` (`pattern` compiled by CompileLike, or null) first, and of RE2 when
// it gives up, which sets `quick_gave_up`.
bool MatchAtStart(const BacktrackingMatcher* quick, const re2::RE2& pattern, std::string_view text,
                  re2::StringPiece* groups, int n, bool& quick_gave_up);

}  // namespace vigilon::classify
