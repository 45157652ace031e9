/*
 * Checks the parsing of byte sizes from tables of text and expected outcome. The cases show text
 * being split into a leading number and a unit name, with the number going through float parsing
 * and the product having to fit 64 unsigned bits. Failures carry one of three messages, depending
 * on which of those steps refused.
 */
#include "units/byte_size.h"

#include <gtest/gtest.h>

namespace vigilon::units {
namespace {

// Plain units step by 1000 and those with an i by 1024, in either letter case, with the final b
// optional. An e after the number is the exa unit, not an exponent. Commas are dropped wherever
// they stand in the number, so "1,,0,24" is 1024.
TEST(ParseByteSize, ReadsNumberAndUnit) {
  const struct {
    const char* text;
    std::uint64_t bytes;
  } cases[] = {
      {"4096", 4096},
      {"1024", 1024},
      {"10MB", 10'000'000},
      {"10MiB", 10'485'760},
      {"10 mb", 10'000'000},
      {"1.5 GB", 1'500'000'000},
      {"1,000KB", 1'000'000},
      {"0", 0},
      {"1b", 1},
      {"1B", 1},
      {"2k", 2000},
      {"2Ki", 2048},
      {"2kib", 2048},
      {"1t", 1'000'000'000'000},
      {"1TiB", 1ULL << 40},
      {"1p", 1'000'000'000'000'000},
      {"1pi", 1ULL << 50},
      {"1e", 1'000'000'000'000'000'000},
      {"1ei", 1ULL << 60},
      {"15EiB", 15ULL << 60},
      {"18EB", 18'000'000'000'000'000'000ULL},
      {"1.5", 1},        // fraction of a byte dropped
      {"2.7 kb", 2700},  // whole bytes
      {".5k", 500},
      {"5.", 5},
      {"10MB \t", 10'000'000},
      {"1,,0,24", 1024},
  };
  for (const auto& c : cases) {
    Result<std::uint64_t> got = ParseByteSize(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.bytes) << c.text;
  }
}

// A number part that stops before its first digit is reported as empty, as for a leading space or
// a minus sign. Syntax errors quote the number without commas, unit errors the lowercased name,
// and size errors the text as given. 16EiB is 2^64, one more than the largest result.
TEST(ParseByteSize, RefusesWithMessages) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {" 10MB", R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {"-1", R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {"MB", R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {".", R"(strconv.ParseFloat: parsing ".": invalid syntax)"},
      {"1.2.3MB", R"(strconv.ParseFloat: parsing "1.2.3": invalid syntax)"},
      {",", R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {"10XB", "unhandled size name: xb"},
      {"10 Mega", "unhandled size name: mega"},
      {"1e3", "unhandled size name: e3"},
      {"10MB/s", "unhandled size name: mb/s"},
      {"16EiB", "too large: 16EiB"},
      {"18446744073709551616", "too large: 18446744073709551616"},
      {"20 EB", "too large: 20 EB"},
  };
  for (const auto& c : cases) {
    Result<std::uint64_t> got = ParseByteSize(c.text);
    ASSERT_FALSE(got.ok()) << c.text << " gave " << *got;
    EXPECT_EQ(got.error().message(), c.message) << c.text;
  }
}

TEST(ParseByteSize, NumberTooLongForADoubleIsOutOfRange) {
  // Four hundred nines exceed the largest double, about 1.8e308, so the number fails before any
  // size check.
  const std::string digits(400, '9');
  Result<std::uint64_t> got = ParseByteSize(digits);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            "strconv.ParseFloat: parsing \"" + digits + "\": value out of range");
}

}  // namespace
}  // namespace vigilon::units
