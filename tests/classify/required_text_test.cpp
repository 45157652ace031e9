/*
 * Checks how literal text is drawn from the source of a regular expression: the prefix with which
 * a match must begin and the inner texts that it must contain. Most patterns run through one
 * table, which first makes sure that RE2 accepts the pattern and then compares the prefix and the
 * first inner text. A separate test pins the whole inner list and its order. Where a construct
 * leaves doubt, the expected answer is empty text, because a text wrongly called required would
 * rule out lines that do match.
 */
#include "classify/required_text.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>

namespace vigilon::classify {
namespace {

struct Case {
  std::string pattern;
  std::string prefix;
  std::string inner;
};

class RequiredTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(RequiredTextTest, FindsWhatEveryMatchHolds) {
  const Case& c = GetParam();
  ASSERT_TRUE(re2::RE2(c.pattern, re2::RE2::Latin1).ok()) << c.pattern;
  const RequiredText found = FindRequiredText(c.pattern);
  EXPECT_EQ(found.prefix, c.prefix) << c.pattern;
  // An empty list stands for "no required text" and is compared as "", since front() must not be
  // called on it.
  EXPECT_EQ(found.inner.empty() ? "" : found.inner.front(), c.inner) << c.pattern;
}

TEST(RequiredText, ListsEveryRequiredTextLongestFirst) {
  // The order is by length, 13, 11 and 8 characters, not by place: USER comes before COMMAND in
  // the pattern but after it in the list.
  EXPECT_EQ(FindRequiredText("[ ]*(?P<u>.*) : a b ; PWD=.+ ; USER=.* ; COMMAND=.*").inner,
            (std::vector<std::string>{" : a b ; PWD=", " ; COMMAND=", " ; USER="}));
}

// In "ab?cd" the b may be missing, so the prefix ends at "a" and a new run, "cd", is the longest.
INSTANTIATE_TEST_SUITE_P(
    Patterns, RequiredTextTest,
    ::testing::Values(
        Case{"Accepted (password|publickey) for (?P<user>.*) from", "Accepted ", "Accepted "},
        Case{"^Connection closed by (?P<a>\\S+) port \\d+", "Connection closed by ",
             "Connection closed by "},
        // A repeated character is not required, nor is what a group or class holds.
        Case{"ab?cd", "a", "cd"}, Case{"abc*d", "ab", "ab"}, Case{"ab{2}cde", "a", "cde"},
        Case{"ab{2,}c", "a", "a"}, Case{"a(?:bcdef)?g", "a", "a"},
        Case{"[ ]*(?P<user>.*) : PWD=(?P<pwd>.+) ; COMMAND=", "", " ; COMMAND="},
        Case{"x[]ab]yz", "x", "yz"}, Case{"x[^]ab]yz", "x", "yz"},
        Case{"\\(to (?P<u>.*)\\) on", "(to ", "(to "}, Case{"a\\.b\\[c\\]", "a.b[c]", "a.b[c]"},
        Case{"ab*?cd", "a", "cd"},
        Case{"drop connection #\\d+ from \\[", "drop connection #", "drop connection #"},
        Case{"a\\x41bcd", "a", "bcd"}, Case{"a\\p{Greek}bcd", "a", "bcd"},
        Case{"a\\pNbcd", "a", "bcd"}, Case{"a\\sbcd", "a", "bcd"},
        Case{"ab{,2}", "ab{,2}", "ab{,2}"},  // not a repetition: a plain brace
        Case{"a.b$", "a", "a"}, Case{"", "", ""},
        // Nothing, in doubt or for certain.
        Case{"ab|cd", "", ""}, Case{"(?i)abc", "", ""}, Case{"a[[:alpha:]]bcd", "", ""},
        Case{"a\\Q(\\Ebcd", "", ""}, Case{"a\\123bcd", "", ""}, Case{"(?:a|b)cde", "", "cde"},
        Case{"(?i:a)bcd", "", "bcd"}, Case{"(?s)abcd", "", ""}));

}  // namespace
}  // namespace vigilon::classify
