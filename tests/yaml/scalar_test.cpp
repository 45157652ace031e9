/*
 * Pins down how ResolveScalar turns a tag and a text into a kind, a short tag and a value. The tag
 * "?" lets the text decide the type, and "!" makes it a string whatever it looks like. An explicit
 * tag such as tag:yaml.org,2002:int demands a type, and text that does not match gives
 * Kind::Invalid. The tests run through tables or lists of inputs and print the input when a check
 * fails.
 */
#include "yaml/scalar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vigilon::yaml {
namespace {

using Kind = ResolvedScalar::Kind;

// Words count in lower case, with a leading capital or in upper case; another mix, such as "nULL"
// or "yEs", stays text. Empty plain text is null.
TEST(ResolveScalar, PlainWords) {
  const struct {
    const char* text;
    Kind kind;
    // Compared only for Kind::Bool; in the other rows false is a filler.
    bool boolean;
  } cases[] = {
      {"", Kind::Null, false},      {"~", Kind::Null, false},       {"null", Kind::Null, false},
      {"Null", Kind::Null, false},  {"NULL", Kind::Null, false},    {"nULL", Kind::Text, false},
      {"y", Kind::Bool, true},      {"Y", Kind::Bool, true},        {"yes", Kind::Bool, true},
      {"Yes", Kind::Bool, true},    {"YES", Kind::Bool, true},      {"true", Kind::Bool, true},
      {"True", Kind::Bool, true},   {"TRUE", Kind::Bool, true},     {"on", Kind::Bool, true},
      {"On", Kind::Bool, true},     {"ON", Kind::Bool, true},       {"n", Kind::Bool, false},
      {"N", Kind::Bool, false},     {"no", Kind::Bool, false},      {"No", Kind::Bool, false},
      {"NO", Kind::Bool, false},    {"false", Kind::Bool, false},   {"False", Kind::Bool, false},
      {"FALSE", Kind::Bool, false}, {"off", Kind::Bool, false},     {"Off", Kind::Bool, false},
      {"OFF", Kind::Bool, false},   {"yEs", Kind::Text, false},     {"tRUE", Kind::Text, false},
      {"oN", Kind::Text, false},    {"enabled", Kind::Text, false},
  };
  for (const auto& c : cases) {
    const ResolvedScalar r = ResolveScalar("?", c.text);
    EXPECT_EQ(r.kind, c.kind) << c.text;
    if (c.kind == Kind::Bool) {
      EXPECT_EQ(r.boolean, c.boolean) << c.text;
    }
  }
}

// A sign may precede the base prefix, so "-0x10" is -16, and underscores are skipped. "017" is 1 *
// 8 + 7 = 15, the same as "0o17". The smallest int64 is included because its magnitude is one more
// than the largest positive value, so it cannot be parsed as a positive int64 and then negated.
TEST(ResolveScalar, PlainIntegers) {
  const struct {
    const char* text;
    std::int64_t value;
  } cases[] = {
      {"0", 0},
      {"8080", 8080},
      {"+8080", 8080},
      {"-12", -12},
      {"1_000", 1000},
      {"0x1F", 31},
      {"0X1f", 31},
      {"-0x10", -16},
      {"0o17", 15},
      {"0b101", 5},
      {"017", 15},  // a leading 0 is octal
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    const ResolvedScalar r = ResolveScalar("?", c.text);
    EXPECT_EQ(r.kind, Kind::Int) << c.text;
    EXPECT_EQ(r.tag, "!!int") << c.text;
    EXPECT_TRUE(r.fits_int64) << c.text;
    EXPECT_EQ(r.integer, c.value) << c.text;
  }
}

TEST(ResolveScalar, IntegersBeyondSigned64BitsStayIntegersWithoutValue) {
  // These are 2^63, one more than int64 can hold, and 2^64 - 1. The kind remains Int, so callers
  // must look at fits_int64 before they use integer.
  for (const char* text : {"9223372036854775808", "18446744073709551615"}) {
    const ResolvedScalar r = ResolveScalar("?", text);
    EXPECT_EQ(r.kind, Kind::Int) << text;
    EXPECT_FALSE(r.fits_int64) << text;
  }
}

// "08" and "09.5" start like octal numbers, but 8 and 9 are not octal digits, so they are read as
// decimal floats. 2^63 with a plus sign is a float too, whereas without the sign it stays an
// integer, as the test above shows.
TEST(ResolveScalar, PlainFloats) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"2.9", 2.9},
      {"-2.9", -2.9},
      {"1e2", 100},
      {"1.5E+3", 1500},
      {".5", 0.5},
      {"-.5", -0.5},
      {"5.", 5},
      {"1_0.5", 10.5},
      {"08", 8},
      {"09.5", 9.5},
      {"+9223372036854775808", 9223372036854775808.0},
  };
  for (const auto& c : cases) {
    const ResolvedScalar r = ResolveScalar("?", c.text);
    EXPECT_EQ(r.kind, Kind::Float) << c.text;
    EXPECT_EQ(r.tag, "!!float") << c.text;
    EXPECT_DOUBLE_EQ(r.floating, c.value) << c.text;
  }
  EXPECT_TRUE(std::isinf(ResolveScalar("?", ".inf").floating));
  EXPECT_LT(ResolveScalar("?", "-.Inf").floating, 0);
  // NaN compares unequal to everything, itself included, so it cannot go in the table.
  EXPECT_TRUE(std::isnan(ResolveScalar("?", ".NaN").floating));
}

// Near misses that must not become numbers: "0x" and "1e" lack digits, "1e400" exceeds the range
// of a double, and "inf" and "nan" lack the leading dot. Durations such as "7d" also arrive as
// text.
TEST(ResolveScalar, OtherPlainTextIsText) {
  for (const char* text : {"abc", "7d", "1s", "0x", "+", "-", "1e", "1e400", "0x1p-2", "1.2.3",
                           "127.0.0.1", ".", "inf", "nan", "<<", "12abc"}) {
    const ResolvedScalar r = ResolveScalar("?", text);
    EXPECT_EQ(r.kind, Kind::Text) << text;
    EXPECT_EQ(r.tag, "!!str") << text;
  }
}

// Even the empty string is text here, though it is null when plain.
TEST(ResolveScalar, QuotedScalarsAreText) {
  for (const char* text : {"8080", "yes", "null", "", "1.5"}) {
    const ResolvedScalar r = ResolveScalar("!", text);
    EXPECT_EQ(r.kind, Kind::Text) << text;
    EXPECT_EQ(r.tag, "!!str") << text;
  }
}

// The tag overrides what the text alone would give: "1" becomes a float, but is refused as a bool.
// A timestamp is kept as text under its own short tag, and a custom tag passes through unchanged.
// The short tag is also set when the result is Invalid.
TEST(ResolveScalar, ExplicitTags) {
  const struct {
    const char* tag;
    const char* text;
    Kind kind;
    const char* short_tag;
  } cases[] = {
      {"tag:yaml.org,2002:str", "8080", Kind::Text, "!!str"},
      {"tag:yaml.org,2002:int", "8080", Kind::Int, "!!int"},
      {"tag:yaml.org,2002:int", "abc", Kind::Invalid, "!!int"},
      {"tag:yaml.org,2002:int", "1.5", Kind::Invalid, "!!int"},
      {"tag:yaml.org,2002:float", "1", Kind::Float, "!!float"},
      {"tag:yaml.org,2002:bool", "yes", Kind::Bool, "!!bool"},
      {"tag:yaml.org,2002:bool", "1", Kind::Invalid, "!!bool"},
      {"tag:yaml.org,2002:null", "", Kind::Null, "!!null"},
      {"tag:yaml.org,2002:null", "x", Kind::Invalid, "!!null"},
      {"tag:yaml.org,2002:timestamp", "2001-12-14", Kind::Text, "!!timestamp"},
      {"!custom", "8080", Kind::Text, "!custom"},
  };
  for (const auto& c : cases) {
    const ResolvedScalar r = ResolveScalar(c.tag, c.text);
    EXPECT_EQ(r.kind, c.kind) << c.tag << " " << c.text;
    EXPECT_EQ(r.tag, c.short_tag) << c.tag << " " << c.text;
  }
  // Integer text under a float tag must fill floating, not just change the kind.
  EXPECT_DOUBLE_EQ(ResolveScalar("tag:yaml.org,2002:float", "3").floating, 3.0);
}

}  // namespace
}  // namespace vigilon::yaml
