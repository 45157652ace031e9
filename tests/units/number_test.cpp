/*
 * Checks the parsing of text into doubles: the accepted spellings, the malformed ones and those
 * whose magnitude is too large. The two kinds of refusal share a message prefix and quote the
 * input unchanged, and differ only in their ending.
 */
#include "units/number.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vigilon::units {
namespace {

// Underscores may separate digits or follow the 0x prefix. Hexadecimal needs a p exponent, which
// is a power of two: 0x1.8p1 is 1.5 times 2, or 3. A value too small for a double, such as 1e-400,
// becomes 0 without an error.
TEST(ParseFloat, AcceptsDecimalHexAndSpecialForms) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"0", 0},        {"2.9", 2.9},   {"-2.9", -2.9},   {"+7", 7},      {".5", 0.5},
      {"5.", 5},       {"1e2", 100},   {"1E+2", 100},    {"25e-1", 2.5}, {"1_000", 1000},
      {"1_0.5", 10.5}, {"0x10p0", 16}, {"0x1p-2", 0.25}, {"0X_1P4", 16}, {"0x1.8p1", 3},
      {"1e-400", 0},   {"007", 7},     {"1e0_1", 10},
  };
  for (const auto& c : cases) {
    Result<double> got = ParseFloat(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
    EXPECT_DOUBLE_EQ(*got, c.value) << c.text;
  }
  for (const char* text : {"inf", "+Inf", "INFINITY", "-infinity"}) {
    Result<double> got = ParseFloat(text);
    ASSERT_TRUE(got.ok()) << text;
    EXPECT_TRUE(std::isinf(*got)) << text;
  }
  Result<double> nan = ParseFloat("NaN");
  ASSERT_TRUE(nan.ok());
  // NaN compares unequal even to itself, so it cannot go in the table.
  EXPECT_TRUE(std::isnan(*nan));
}

// The whole text must be consumed, so spaces and trailing characters are refused. An underscore
// needs a digit on both sides here, and nan takes no sign although inf does.
TEST(ParseFloat, RefusesBadSyntax) {
  for (const char* text : {"",     " 1",    "1 ",    "abc",    ".",   "-",     "1e", "e5",
                           "1e+",  "1.2.3", "0x10",  "0x1.8",  "0x",  "1__0",  "_1", "1_",
                           "1_.5", "+nan",  "infin", "nan(1)", "1,5", "0b101", "١"}) {
    Result<double> got = ParseFloat(text);
    ASSERT_FALSE(got.ok()) << text << " gave " << *got;
    EXPECT_EQ(got.error().message(),
              std::string("strconv.ParseFloat: parsing \"") + text + "\": invalid syntax");
  }
}

TEST(ParseFloat, RefusesMagnitudesBeyondADouble) {
  // Doubles end just below 2^1024, so both 1e400 and 2^2000 are beyond them.
  for (const char* text : {"1e400", "-1e400", "0x1p2000"}) {
    Result<double> got = ParseFloat(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().message(),
              std::string("strconv.ParseFloat: parsing \"") + text + "\": value out of range");
  }
}

}  // namespace
}  // namespace vigilon::units
