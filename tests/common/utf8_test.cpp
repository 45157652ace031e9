#include "common/utf8.h"

#include <gtest/gtest.h>

namespace vigilon {
namespace {

struct Case {
  std::string input;
  bool valid;
  std::string repaired;
};

TEST(Utf8, ValidityAndRepair) {
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", true, ""},
      {"alice", true, "alice"},
      {"r\xC3\xA9mi", true, "r\xC3\xA9mi"},                    // é
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},          // 4-byte sequence
      {std::string("a\0b", 3), true, std::string("a\0b", 3)},  // NUL is valid text
      {"\xFF", false, fffd},
      {"a\xFF\xFE"
       "b",
       false, "a" + fffd + fffd + "b"},                        // each bad byte replaced
      {"\xC0\xAF", false, fffd + fffd},                        // overlong "/"
      {"\xED\xA0\x80", false, fffd + fffd + fffd},             // surrogate U+D800
      {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xE2\x82", false, fffd + fffd},                        // truncated at the end
      {"\xE2\x82"
       "A",
       false, fffd + fffd + "A"},  // truncated in the middle
      // Longer texts are looked at eight bytes at a time: bad bytes at the end of a
      // word, after whole words and in what follows them.
      {"abcdefg\xFF"
       "hijklmnop",
       false, "abcdefg" + fffd + "hijklmnop"},
      {"abcdefghijklmnop\xFF", false, "abcdefghijklmnop" + fffd},
      {"abcdefghijklmnopqrs\xC3\xA9", true, "abcdefghijklmnopqrs\xC3\xA9"},
      {"abcdefghijklmno\xED\xA0\x80", false, "abcdefghijklmno" + fffd + fffd + fffd},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.input), c.valid) << c.input;
    EXPECT_EQ(ToValidUtf8(c.input), c.repaired) << c.input;
    EXPECT_TRUE(IsValidUtf8(ToValidUtf8(c.input)));
  }
}

}  // namespace
}  // namespace vigilon
