/*
 * Pins the text that AppendFloat writes for a double, then checks that parsing such text gives
 * back the same double. The first test compares exact strings, infinities and NaN included; the
 * second takes finite values and compares with plain equality, no tolerance.
 */
#include "exposition/float_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace vigilon::exposition {
namespace {

struct FloatCase {
  double value;
  std::string text;
};

TEST(AppendFloat, WritesShortestFormThatReadsBack) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Exponent form starts at a million and below 0.0001: 999999 stays plain and 1e6 becomes 1e+06,
  // while 0.0001 stays plain and 1e-05 does not. Negative zero loses its sign.
  const FloatCase cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1, "-1"},
      {3, "3"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {123456, "123456"},
      {123456.5, "123456.5"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {-1e6, "-1e+06"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {1e-05, "1e-05"},
      {-1.5e-7, "-1.5e-07"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {9007199254740992.0, "9.007199254740992e+15"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {kInf, "+Inf"},
      {-kInf, "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) {
    // Text already in the string must survive, since AppendFloat adds to the end.
    std::string out = "x ";
    AppendFloat(out, c.value);
    EXPECT_EQ(out, "x " + c.text) << "value " << c.value;
  }
}

TEST(AppendFloat, EveryFiniteFormReadsBackExactly) {
  const double values[] = {0.1 + 0.2, 1.0 / 3, 2.0 / 3 * 1e5, 123.456e-3, 98765.4321, 4.35e-5};
  for (double value : values) {
    std::string out;
    AppendFloat(out, value);
    EXPECT_EQ(std::stod(out), value) << out;
  }
}

}  // namespace
}  // namespace vigilon::exposition
