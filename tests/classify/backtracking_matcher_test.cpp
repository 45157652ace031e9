// The backtracking matcher against RE2 itself: which patterns it takes, and on random
// patterns of its subset and random texts, the same match and the same groups.
#include "classify/backtracking_matcher.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <vector>

namespace vigilon::classify {
namespace {

// Compile reports a pattern outside the subset by returning null, and the two lists pin both sides
// of that border. What an accepted pattern matches is left to the comparisons with RE2 further
// down.
TEST(BacktrackingMatcher, TakesItsSubsetOnly) {
  for (
      const char* pattern : {
          R"(Connection closed by (?:invalid user (?P<user>.*) )?(?P<address>\S+) port \d+)",
          R"(drop connection #\d+ from \[(?P<address>[^\]]*)\]:\d+ on \[[^\]]*\]:\d+ (?:past MaxStartups|Maxstartups))",
          R"(^a{2,3}b?[a-z_\-]+\x41\x{42}\t$)",
          R"(a{,2})",
          R"((a|b|)c)",
          R"()",
      }) {
    EXPECT_NE(BacktrackingMatcher::Compile(pattern), nullptr) << pattern;
  }
  // Near misses of the subset, such as a lazy repeat, a * or + on a group, or an anchor in
  // mid-pattern. PatternMaker has to stay clear of these, so it puts at most a ? after a group and
  // a $ only at the very end.
  for (const char* pattern :
       {R"((?i)a)", R"(a*?)", R"((?:ab)*)", R"((a)+)", R"(a\b)", R"(\pL)", R"(a\Qb\E)",
        R"([[:alpha:]])", R"(a^b)", R"(\1)", R"([\d-z])", R"($*)"}) {
    EXPECT_EQ(BacktrackingMatcher::Compile(pattern), nullptr) << pattern;
  }
}

TEST(BacktrackingMatcher, GivesUpRatherThanSearchForLong) {
  // The text holds no x, so no attempt can succeed, yet the three literal spaces can be placed
  // among 400 in about 10.6 million ways. That exhausts the budget, and the outcome must then say
  // so rather than claim there is no match.
  const auto matcher = BacktrackingMatcher::Compile(R"((.*) (.*) (.*) x)");
  ASSERT_NE(matcher, nullptr);
  re2::StringPiece groups[4];
  EXPECT_EQ(matcher->Match(std::string(400, ' ') + "y", groups, 4),
            BacktrackingMatcher::Outcome::kGaveUp);
}

// Random patterns of the subset over a small alphabet, so that texts often match.
class PatternMaker {
 public:
  explicit PatternMaker(std::uint32_t seed) : random_(seed) {}

  std::string Pattern() {
    // Names restart at g1 for each pattern. Within one pattern they must differ, because RE2
    // refuses a repeated group name.
    groups_ = 0;
    std::string pattern = Alternation(0);
    // The $ binds to the last top-level branch only: "a|b" becomes "a|b$", where the a branch may
    // still end anywhere.
    if (Below(5) == 0) pattern += "$";
    return pattern;
  }
  std::string Text() {
    // The newline is here because "." refuses it while \W and [^ ] take it. The last byte is not
    // ASCII and not valid UTF-8 by itself, which is why the tests run RE2 in Latin-1 mode.
    static const std::string kBytes = "ab :-.[]\n1_\xe9";
    std::string text;
    for (std::size_t n = Below(14); n > 0; --n) text += kBytes[Below(kBytes.size())];
    return text;
  }

 private:
  // Gives 0 to n - 1. n must be at least 1, since n - 1 would wrap round for zero.
  std::size_t Below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  template <std::size_t N>
  const char* Pick(const char* const (&options)[N]) {
    return options[Below(N)];
  }

  // Adds a further branch with a chance of one in four each time. It passes depth on unchanged;
  // only Concatenation raises it, when it opens a group.
  std::string Alternation(int depth) {
    std::string text = Concatenation(depth);
    while (Below(4) == 0) text += "|" + Concatenation(depth);
    return text;
  }

  std::string Concatenation(int depth) {
    static const char* const kAtoms[] = {
        "a",   "b",    " ",     ":",       "\\.", "\\[",  ".",     "\\S",    "\\s", "\\d",
        "\\w", "[^ ]", "[a-b]", "[^\\]:]", "\\W", "[ab]", "\\x61", "[\\s:]", "-"};
    // The empty string stands three times among nine entries, so about a third of the atoms carry
    // no repeat.
    static const char* const kRepeats[] = {"", "", "", "*", "+", "?", "{1,2}", "{2}", "{0,}"};
    std::string text;
    for (std::size_t n = Below(4) + 1; n > 0; --n) {
      // Groups open at depths 0, 1 and 2 only, so they nest at most three deep and the mutual
      // recursion with Alternation ends.
      if (depth < 3 && Below(4) == 0) {
        static const char* const kOpen[] = {"(", "(?:", "(?P<g>"};
        std::string open = Pick(kOpen);
        // The number is taken before the inside is generated, so an outer group has a lower number
        // than those within it. Plain "(" groups capture too but are not counted, so the number in
        // a name can differ from the group's index.
        if (open == "(?P<g>") open = "(?P<g" + std::to_string(++groups_) + ">";
        text += open + Alternation(depth + 1) + ")" + (Below(3) == 0 ? "?" : "");
      } else {
        text += std::string(Pick(kAtoms)) + Pick(kRepeats);
      }
    }
    return text;
  }

  std::mt19937 random_;
  int groups_ = 0;
};

TEST(BacktrackingMatcher, FindsWhatRe2FindsOnRandomPatternsAndTexts) {
  // The seed is fixed, but the standard leaves the algorithm of uniform_int_distribution to the
  // library, so another platform may see other patterns. The totals at the end are therefore loose
  // bounds, not exact counts.
  PatternMaker maker(20251231);
  int patterns = 0;
  int matches = 0;
  int gave_up = 0;
  int runs = 0;
  for (int p = 0; p < 3000; ++p) {
    const std::string pattern = maker.Pattern();
    const re2::RE2 re2(pattern, re2::RE2::Latin1);
    if (!re2.ok()) continue;
    const auto matcher = BacktrackingMatcher::Compile(pattern);
    // Too many groups is the one reason for which a generated pattern may be refused, and then
    // Compile must refuse it. Any other null fails the assertion below.
    if (re2.NumberOfCapturingGroups() > BacktrackingMatcher::kMaxGroups) {
      EXPECT_EQ(matcher, nullptr) << pattern;
      continue;
    }
    ASSERT_NE(matcher, nullptr) << pattern;
    ASSERT_EQ(matcher->group_count(), re2.NumberOfCapturingGroups()) << pattern;
    ++patterns;
    // Slot 0 holds the whole match, and the groups follow from 1.
    const int n = re2.NumberOfCapturingGroups() + 1;
    for (int t = 0; t < 40; ++t) {
      const std::string text = maker.Text();
      std::vector<re2::StringPiece> expected(n);
      std::vector<re2::StringPiece> actual(n);
      // The search is tied to the start of the text because the matcher's answer is for a match
      // beginning there; an unanchored RE2 would also report later ones.
      const bool matched =
          re2.Match(text, 0, text.size(), re2::RE2::ANCHOR_START, expected.data(), n);
      const BacktrackingMatcher::Outcome outcome = matcher->Match(text, actual.data(), n);
      ++runs;
      // Giving up is no answer, so there is nothing to compare. It is counted so that the check at
      // the end can catch a matcher that avoids mistakes by giving up often.
      if (outcome == BacktrackingMatcher::Outcome::kGaveUp) {
        ++gave_up;
        continue;
      }
      ASSERT_EQ(outcome == BacktrackingMatcher::Outcome::kMatch, matched)
          << pattern << " on " << ::testing::PrintToString(text);
      if (!matched) continue;
      ++matches;
      for (int g = 0; g < n; ++g) {
        // Null data marks a group that took no part, as opposed to one that matched empty text: on
        // "b", (a)? leaves null but (a*) gives an empty piece at offset 0. This must be settled
        // before the offsets are subtracted.
        ASSERT_EQ(actual[g].data() == nullptr, expected[g].data() == nullptr)
            << pattern << " group " << g << " on " << ::testing::PrintToString(text);
        if (expected[g].data() == nullptr) continue;
        // Sizes alone would not do: two empty groups at different places have equal sizes.
        ASSERT_EQ(actual[g].data() - text.data(), expected[g].data() - text.data())
            << pattern << " group " << g << " on " << ::testing::PrintToString(text);
        ASSERT_EQ(actual[g].size(), expected[g].size())
            << pattern << " group " << g << " on " << ::testing::PrintToString(text);
      }
    }
  }
  // Without these floors the test could pass having compared next to nothing, for instance if most
  // patterns were skipped or few texts matched.
  EXPECT_GT(patterns, 2000);
  EXPECT_GT(matches, 8000);
  // Random patterns nest far more than rules do; even so the budget seldom runs out.
  EXPECT_LT(gave_up, runs / 20);
}

// The shape of the SSH rules, "(.*) (\S+) port", in many variants: a greedy run, a
// literal, a run of another class, a second literal; on texts full of both literals.
TEST(BacktrackingMatcher, FindsWhatRe2FindsOnRunsBetweenLiterals) {
  const std::vector<std::string> runs = {".*", ".+", "[^:]*", "\\S*", "[ab :]*", ".{1,4}"};
  const std::vector<std::string> firsts = {" ", " :", "a ", ":"};
  const std::vector<std::string> thens = {"\\S+", "\\w*", "[a-b]+", "\\S{1,2}", "[^ ]+"};
  const std::vector<std::string> seconds = {" b", ":", " :a", " ", "b"};
  const std::vector<std::string> tails = {"", "$", " .*", "\\d+", "(?P<t>a|)"};
  std::mt19937 random(8);
  // Captures the generator by reference so that the draws for patterns and for texts all advance
  // the same sequence.
  auto pick = [&random](const std::vector<std::string>& options) {
    return options[std::uniform_int_distribution<std::size_t>(0, options.size() - 1)(random)];
  };
  const std::vector<std::string> pieces = {"a", "b", " ", ":", "1", "\n", " b", " :", "a ", "ab"};
  int matches = 0;
  for (int p = 0; p < 3000; ++p) {
    // Both literals are kept in variables because the texts below are built around the very ones
    // the pattern uses.
    const std::string first = pick(firsts);
    const std::string second = pick(seconds);
    const std::string pattern =
        "x(?P<r>" + pick(runs) + ")" + first + "(?P<s>" + pick(thens) + ")" + second + pick(tails);
    const re2::RE2 re2(pattern, re2::RE2::Latin1);
    ASSERT_TRUE(re2.ok()) << pattern;
    const auto matcher = BacktrackingMatcher::Compile(pattern);
    ASSERT_NE(matcher, nullptr) << pattern;
    const int n = re2.NumberOfCapturingGroups() + 1;
    for (int t = 0; t < 30; ++t) {
      // Both literals in order, with pieces around them that may hold them again.
      auto some = [&] {
        std::string text;
        for (std::size_t i = std::uniform_int_distribution<std::size_t>(0, 4)(random); i > 0; --i) {
          text += pick(pieces);
        }
        return text;
      };
      // With literals " " and ":", run .* and then \S+, the text "xab b: b:" holds both twice. The
      // greedy run must settle on the later space, giving r = "ab b:" and s = "b"; stopping at the
      // first space would give r = "ab".
      const std::string text = "x" + some() + first + some() + second + some();
      std::vector<re2::StringPiece> expected(n);
      std::vector<re2::StringPiece> actual(n);
      const bool matched =
          re2.Match(text, 0, text.size(), re2::RE2::ANCHOR_START, expected.data(), n);
      const BacktrackingMatcher::Outcome outcome = matcher->Match(text, actual.data(), n);
      if (outcome == BacktrackingMatcher::Outcome::kGaveUp) continue;
      ASSERT_EQ(outcome == BacktrackingMatcher::Outcome::kMatch, matched)
          << pattern << " on " << ::testing::PrintToString(text);
      if (!matched) continue;
      ++matches;
      for (int g = 0; g < n; ++g) {
        ASSERT_EQ(actual[g].data() == nullptr, expected[g].data() == nullptr) << pattern;
        if (expected[g].data() == nullptr) continue;
        ASSERT_EQ(std::string_view(actual[g].data(), actual[g].size()),
                  std::string_view(expected[g].data(), expected[g].size()))
            << pattern << " group " << g << " on " << ::testing::PrintToString(text);
        // Equal text is not enough, since the same characters may occur twice. Both pieces point
        // into the same string, so equal pointers mean the same position.
        ASSERT_EQ(actual[g].data(), expected[g].data()) << pattern << " group " << g;
      }
    }
  }
  EXPECT_GT(matches, 8000);
}

// Long lines of the rules' kind: the matcher answers them itself, within its budget.
TEST(BacktrackingMatcher, AnswersLongOrdinaryLinesItself) {
  // A 64 KiB run that the greedy groups have to cross and, in the cases with text after it, come
  // back from to find the next literal.
  const std::string many(64 * 1024, 'u');
  const struct {
    const char* pattern;
    std::string text;
  } cases[] = {
      {R"(Failed (?:password|publickey) for (?:invalid user )?(?P<user>.*) from (?P<address>\S+)(?: port \d+|$))",
       "Failed password for invalid user " + many + " from 203.0.113.9 port 22 ssh2"},
      {R"([ ]*(?P<user>.*) : PWD=.+ ; USER=.* ; COMMAND=.*)",
       "   alice : PWD=/home/alice ; USER=root ; COMMAND=/usr/bin/echo " + many},
      {R"(Disconnecting (?:authenticating|invalid) user (?P<user>.*) (?P<address>\S+) port \d+: Too many authentication failures)",
       "Disconnecting invalid user " + many +
           " 203.0.113.9 port 22: Too many authentication failures [preauth]"},
      {R"(FAILED su for (?P<target>.*) by (?P<user>.*))", "FAILED su for root by " + many},
      {R"(pam_unix\((?P<service>[^:()]*):auth\): authentication failure; logname=\S* uid=\d* euid=\d* tty=\S* ruser=\S* rhost=(?P<address>\S*) ?(?: user=(?P<user>.*))?)",
       "pam_unix(sshd:auth): authentication failure; logname= uid=0 euid=0 tty=ssh ruser= "
       "rhost=127.0.0.1  user=" +
           many},
  };
  for (const auto& c : cases) {
    const auto matcher = BacktrackingMatcher::Compile(c.pattern);
    ASSERT_NE(matcher, nullptr) << c.pattern;
    re2::StringPiece groups[BacktrackingMatcher::kMaxGroups + 1];
    // Giving up fails this check as well. The captured groups are not examined here.
    EXPECT_EQ(matcher->Match(c.text, groups, matcher->group_count() + 1),
              BacktrackingMatcher::Outcome::kMatch)
        << c.pattern;
  }
}

// Texts made of one fragment over and over, which send the search back at every place
// a run may end: the matcher answers them within its budget, as RE2 does.
TEST(BacktrackingMatcher, FindsWhatRe2FindsOnRepeatedFragments) {
  const struct {
    const char* pattern;
    const char* begin;
    const char* fragment;
  } cases[] = {
      {R"([ ]*(?P<user>.*) : PWD=.+ ; USER=.* ; COMMAND=.*)",
       "alice : PWD=/ ; USER=root ; COMMAND=/bin/true", " : PWD=x ; USER=y"},
      {R"([ ]*(?P<user>.*) : PWD=.+ ; USER=.* ; COMMAND=.*)", "alice", " : PWD=x ; USER=y"},
      {R"(for (?P<user>.*) from (?P<address>.*) port (?P<port>\d+))", "for ", "x from y port z "},
      {R"(for (?P<user>.*) from (?P<address>.*) port (?P<port>\d+))", "for ", "x from y port 1 "},
      {R"(for (?P<user>.*) from (?P<address>.*) port (?P<port>\d+))", "for x port 1 ", "from y "},
      {R"(FAILED RUNUSER \(to (?P<target>.*)\) (?P<user>.*) on [^ ]+)", "FAILED RUNUSER (to ",
       "x) y on  "},
      {R"(Disconnecting invalid user (?P<user>.*) (?P<address>\S+) port \d+: Too many)",
       "Disconnecting invalid user ", "x y port 1 "},
  };
  for (const auto& c : cases) {
    const re2::RE2 re2(c.pattern, re2::RE2::Latin1);
    ASSERT_TRUE(re2.ok()) << c.pattern;
    const auto matcher = BacktrackingMatcher::Compile(c.pattern);
    ASSERT_NE(matcher, nullptr) << c.pattern;
    const int n = re2.NumberOfCapturingGroups() + 1;
    std::string text = c.begin;
    // The first round tries the beginning alone, the last one 199 fragments. Appending may move
    // the string's buffer, so the pieces are made afresh in each round.
    for (int repeats = 0; repeats < 200; ++repeats, text += c.fragment) {
      std::vector<re2::StringPiece> expected(n);
      std::vector<re2::StringPiece> actual(n);
      const bool matched =
          re2.Match(text, 0, text.size(), re2::RE2::ANCHOR_START, expected.data(), n);
      const BacktrackingMatcher::Outcome outcome = matcher->Match(text, actual.data(), n);
      // Unlike in the random tests, giving up is a failure here. With the fragment "x from y port
      // z " no digit ever follows " port ", so the matcher must rule out each pairing of a " from
      // " with a later " port " within its budget.
      ASSERT_NE(outcome, BacktrackingMatcher::Outcome::kGaveUp) << c.pattern << " on " << text;
      ASSERT_EQ(outcome == BacktrackingMatcher::Outcome::kMatch, matched)
          << c.pattern << " on " << text;
      for (int g = 0; matched && g < n; ++g) {
        // Comparing pointers covers groups that took no part as well, as both are then null.
        EXPECT_EQ(actual[g].data(), expected[g].data()) << c.pattern << " on " << text;
        EXPECT_EQ(actual[g].size(), expected[g].size()) << c.pattern << " on " << text;
      }
    }
  }
}

}  // namespace
}  // namespace vigilon::classify
