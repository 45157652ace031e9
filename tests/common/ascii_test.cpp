#include "common/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace vigilon {
namespace {

// Bytes outside ASCII (as in UTF-8 text) are neither digits nor spaces and keep their case.
TEST(AsciiTest, ClassifiesOnlyAsciiDigitsAndSpaces) {
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    EXPECT_EQ(IsAsciiDigit(c), i >= '0' && i <= '9') << i;
    EXPECT_EQ(IsAsciiSpace(c), i == ' ' || (i >= '\t' && i <= '\r')) << i;
  }
}

TEST(AsciiTest, LowersOnlyTheLettersAToZ) {
  EXPECT_EQ(ToLowerAscii("Content-Type: TEXT/Plain \xC3\x84@[`{"),
            "content-type: text/plain \xC3\x84@[`{");
}

TEST(AsciiTest, ComparesIgnoringAsciiCase) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Accept-Encoding", "accept-encoding", true},
      {"", "", true},
      {"gzip", "gzip ", false},
      {"@", "`", false},                // differ by the case bit, but are no letters
      {"\xC3\x84", "\xC3\xA4", false},  // Ä and ä: not ASCII
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace vigilon
