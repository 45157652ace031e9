/*
 * Table test for Quote, which puts a text in double quotes and escapes what cannot be printed.
 */
#include "common/quote.h"

#include <gtest/gtest.h>

namespace vigilon {
namespace {

TEST(Quote, EscapesWhatIsNotPrintable) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"\xff\xc3", R"("\xff\xc3")"},                                 // invalid UTF-8, byte by byte
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                         // encoded surrogate
      {"caf\u00e9 \u00b5s \u65e5", "\"caf\u00e9 \u00b5s \u65e5\""},  // printable kept
      {"\u00a0\u00ad\u2028\ufeff", R"("\u00a0\u00ad\u2028\ufeff")"},
      {"\u0085", R"("\u0085")"},
      {"\U0001F600", "\"\U0001F600\""},
      {"\U000F0000", R"("\U000f0000")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.text), c.quoted);
}

}  // namespace
}  // namespace vigilon
