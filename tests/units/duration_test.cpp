/*
 * Checks durations in both directions, as signed 64-bit counts of nanoseconds. Tables fix the
 * accepted forms, the exact refusal messages and the written text, with the ends of the integer
 * range among them. A last test joins the two functions by parsing what was formatted and
 * expecting the same count.
 */
#include "units/duration.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace vigilon::units {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kHour = 3600 * kSecond;

// A duration is an optional sign and then pieces of number and unit that are added up; only a
// single 0 may go without a unit. Both ends of the range are reachable, and the negative end is
// one nanosecond further out. For the largest value, 2562047h47m is 9223372020 seconds, and
// 16.854775807s brings it to 9223372036854775807 ns.
TEST(ParseDuration, AcceptsPiecesUnitsFractionsAndSigns) {
  const struct {
    const char* text;
    std::int64_t ns;
  } cases[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"1s", kSecond},
      {"300ms", 300'000'000},
      {"1h30m", 90 * 60 * kSecond},
      {"1.5h", 90 * 60 * kSecond},
      {"168h", 168 * kHour},
      {"-1s", -kSecond},
      {"+5m", 300 * kSecond},
      {"1ns", 1},
      {"1us", 1000},
      {"1\u00B5s", 1000},  // micro sign
      {"1\u03BCs", 1000},  // Greek mu
      {"1.s", kSecond},
      {".5s", kSecond / 2},
      {"0s", 0},
      {"1h1m1s1ms1us1ns", kHour + 61 * kSecond + 1'001'001},
      {"1s1s", 2 * kSecond},  // pieces add up, units may repeat
      {"0.000000001s", 1},
      {"1.0000000009s", kSecond},  // fraction below a nanosecond is dropped
      {"9223372036854775807ns", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<std::int64_t>::min()},
      {"2562047h47m16.854775807s", std::numeric_limits<std::int64_t>::max()},
      {"0.100000000000000000000000000001s", 100'000'000},  // long fraction loses digits only
  };
  for (const auto& c : cases) {
    Result<std::int64_t> got = ParseDuration(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.ns) << c.text;
  }
}

// The unit is whatever follows the number up to the next digit or dot, so "1 s" has the unit " s",
// while "1..5s" has none between its dots. Units are case-sensitive and days are unknown. The
// range covers the total as well as single pieces: 2562047h47m16.854775808s is one nanosecond too
// long. Quoted values escape quotes, backslashes, line feeds and invalid bytes, but keep a valid é
// as it is.
TEST(ParseDuration, RefusesWithTheMessageAndTheQuotedValue) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"+", R"(time: invalid duration "+")"},
      {"90", R"(time: missing unit in duration "90")"},
      {"1s90", R"(time: missing unit in duration "1s90")"},
      {"00", R"(time: missing unit in duration "00")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"7d", R"(time: unknown unit "d" in duration "7d")"},
      {"1 s", R"(time: unknown unit " s" in duration "1 s")"},
      {"1S", R"(time: unknown unit "S" in duration "1S")"},
      {"1sec", R"(time: unknown unit "sec" in duration "1sec")"},
      {"1\u00E9", "time: unknown unit \"\u00E9\" in duration \"1\u00E9\""},
      {".s", R"(time: invalid duration ".s")"},
      {"-.s", R"(time: invalid duration "-.s")"},
      {"s", R"(time: invalid duration "s")"},
      {" 1s", R"(time: invalid duration " 1s")"},
      {"--1s", R"(time: invalid duration "--1s")"},
      {"1..5s", R"(time: missing unit in duration "1..5s")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"2562048h", R"(time: invalid duration "2562048h")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
      {"2562047h47m16.854775808s", R"(time: invalid duration "2562047h47m16.854775808s")"},
      {"5000000h5000000h", R"(time: invalid duration "5000000h5000000h")"},
      {"1\"s\\", R"(time: unknown unit "\"s\\" in duration "1\"s\\")"},
      {std::string("1s\n"), R"(time: unknown unit "s\n" in duration "1s\n")"},
      {std::string("1\xFF"), R"(time: unknown unit "\xff" in duration "1\xff")"},
  };
  for (const auto& c : cases) {
    Result<std::int64_t> got = ParseDuration(c.text);
    // The refusal text reads *got only when this check fails, that is, when a value exists.
    ASSERT_FALSE(got.ok()) << c.text << " gave " << *got;
    EXPECT_EQ(got.error().message(), c.message);
  }
}

// Below one second a single unit is used, the largest that gives at least 1, so 1500 is 1.5µs.
// From one second on, every unit below the largest is written even when zero, as in 1h30m0s.
// Trailing zeros of a fraction are dropped. The smallest value has no positive counterpart in 64
// bits, so its digits end in 808 instead of 807.
TEST(FormatDuration, WritesTheDefaultText) {
  const struct {
    std::int64_t ns;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1000, "1\u00B5s"},
      {1500, "1.5\u00B5s"},
      {300'000'000, "300ms"},
      {1'500'000, "1.5ms"},
      {kSecond, "1s"},
      {kSecond + kSecond / 2, "1.5s"},
      {60 * kSecond, "1m0s"},
      {90 * 60 * kSecond, "1h30m0s"},
      {168 * kHour, "168h0m0s"},
      {-kSecond, "-1s"},
      {-1, "-1ns"},
      {kHour + 1, "1h0m0.000000001s"},
      {std::numeric_limits<std::int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.ns), c.text) << c.ns;
}

TEST(FormatDuration, ReadsBackToTheSameValue) {
  // The fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    // Shifting by 0 to 63 places spreads the values over all magnitudes while keeping the sign.
    // Without it nearly all would be huge: no shift keeps the full 64 bits, and a shift by 63
    // leaves 0 or -1.
    const auto ns = static_cast<std::int64_t>(random()) >> (random() % 64);
    Result<std::int64_t> back = ParseDuration(FormatDuration(ns));
    ASSERT_TRUE(back.ok()) << FormatDuration(ns);
    EXPECT_EQ(*back, ns) << FormatDuration(ns);
  }
}

}  // namespace
}  // namespace vigilon::units
