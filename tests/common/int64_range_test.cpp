/*
 * Checks with a table of doubles that TruncateToInt64 cuts toward zero and gives no value for what
 * 64 bits cannot hold.
 */
#include "common/int64_range.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace vigilon {
namespace {

TEST(TruncateToInt64Test, DropsTheFractionAndRefusesWhatDoesNotFit) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    double value;
    std::optional<std::int64_t> expected;
  };
  // The limits are not symmetric: -2^63 fits, 2^63 does not. Doubles are 1024 apart just below
  // 2^63 and 2048 apart just below -2^63, so these rows are direct neighbours of the limits.
  const Case cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {-0.5, 0},
      {-9223372036854775808.0, kMin},
      {9223372036854774784.0, 9223372036854774784},  // largest double below 2^63
      {9223372036854775808.0, std::nullopt},         // 2^63
      {-9223372036854777856.0, std::nullopt},        // next double below -2^63
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {-std::numeric_limits<double>::infinity(), std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(TruncateToInt64(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace vigilon
