/*
 * Compares the usage text character for character at two widths, then checks the pieces it is
 * built from and how the output width is found. The page tests go through HelpAtWidth, which
 * parses -h with the exporter's options and hands back the text, while the FlagColumn and
 * FillWords tables call those functions directly. The width is an argument of Parse, so the page
 * tests do not depend on the terminal. The last test changes the COLUMNS variable of the process
 * and has to put it back.
 */
#include "cli/help.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/exporter_options.h"
#include "cli/output_width.h"
#include "cli/parser.h"

namespace vigilon::cli {
namespace {

// Help asked for with -h is a success, yet its text comes in err and out stays empty. The checks
// are EXPECT, so after a failure the text still reaches the caller for comparison.
std::string HelpAtWidth(int width) {
  Parser parser;
  testing::RegisterExporterOptions(parser);
  const Parser::Outcome outcome = parser.Parse("/usr/bin/vigilon_exporter", {"-h"}, width);
  EXPECT_TRUE(outcome.exit);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  return outcome.err;
}

// The first column is 28 wide; the config row's column is longer than 30, so its help
// text starts on the next line. Note the two spaces that end that row's first line.
TEST(HelpText, At80Columns) {
  // Help text starts at column 32 (2 + 28 + 2), which leaves 48 at width 80. "Show
  // context-sensitive help (also try" takes 37, and "--help-long" with its space would make 49, so
  // it wraps.
  const std::string expected = R"(usage: vigilon_exporter [<flags>]

Flags:
  -h, --help                    Show context-sensitive help (also try
                                --help-long and --help-man).
  -s, --scrape_uri=SCRAPE_URI   Scrape URI
      --insecure                Ignore server certificate if using https,
                                Default: false.
  -c, --config="/etc/kyt-exporter/vigilon-exporter.yaml"  
                                Configuration file
      --rate_limit_interval=1s  rate limit interval
      --rate_limit_size=100     rate limit size
      --use_ratelimit           use rate limit

)";
  EXPECT_EQ(HelpAtWidth(80), expected);
}

TEST(HelpText, At60Columns) {
  // Here 28 columns are left for the text. "Ignore server certificate if" is exactly 28 long and
  // still fits, so an off-by-one in the limit would show in that row.
  const std::string expected = R"(usage: vigilon_exporter [<flags>]

Flags:
  -h, --help                    Show context-sensitive help
                                (also try --help-long and
                                --help-man).
  -s, --scrape_uri=SCRAPE_URI   Scrape URI
      --insecure                Ignore server certificate if
                                using https, Default: false.
  -c, --config="/etc/kyt-exporter/vigilon-exporter.yaml"  
                                Configuration file
      --rate_limit_interval=1s  rate limit interval
      --rate_limit_size=100     rate limit size
      --use_ratelimit           use rate limit

)";
  EXPECT_EQ(HelpAtWidth(60), expected);
}

TEST(HelpText, WidthTooSmallForAnyWordPutsOneWordPerLine) {
  // A negative width must neither loop nor drop words: the first column keeps its size, and each
  // word of the help text gets its own line, indented by 32.
  const std::string help = HelpAtWidth(-5);
  EXPECT_NE(help.find("  -s, --scrape_uri=SCRAPE_URI   Scrape\n" + std::string(32, ' ') + "URI\n"),
            std::string::npos)
      << help;
}

// Unlike -h, the long help goes to out and err stays empty.
TEST(HelpText, LongHelpAlsoListsTheHiddenOptions) {
  Parser parser;
  testing::RegisterExporterOptions(parser);
  const Parser::Outcome outcome = parser.Parse("vigilon_exporter", {"--help-long"}, 80);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  for (const char* row : {"      --help-long               Generate long help.\n",
                          "      --completion-script-zsh   Generate completion script for ZSH.\n",
                          "      --use_ratelimit           use rate limit\n"}) {
    EXPECT_NE(outcome.out.find(row), std::string::npos) << row;
  }
}

// A text default is quoted and escaped, a number stands bare, and without a default the name
// appears in capitals. An empty default differs from none: it shows as --name="". A boolean has no
// value part, and a missing short letter leaves four spaces so that the long names line up.
TEST(HelpText, FirstColumnShowsDefaultOrName) {
  const struct {
    OptionSpec option;
    std::string column;
  } cases[] = {
      {{.long_name = "name", .help = ""}, "    --name=NAME"},
      {{.long_name = "name", .help = "", .short_letter = 'n'}, "-n, --name=NAME"},
      {{.long_name = "name", .help = "", .default_text = "a \"b\""}, R"(    --name="a \"b\"")"},
      {{.long_name = "name", .help = "", .default_text = ""}, R"(    --name="")"},
      {{.long_name = "n", .help = "", .default_text = "5", .kind = ValueKind::Integer},
       "    --n=5"},
      {{.long_name = "on", .help = "", .kind = ValueKind::Bool}, "    --on"},
  };
  for (const auto& c : cases) EXPECT_EQ(FlagColumn(c.option), c.column);
}

// "one two three" has 13 characters, so it fits in 13 and loses its last word at 12. Runs of
// spaces and newlines count as one gap, a word longer than the width stays whole, and text without
// words gives one empty line, not an empty list.
TEST(FillWords, FillsGreedilyWithinTheWidth) {
  const struct {
    std::string text;
    int width;
    std::vector<std::string> lines;
  } cases[] = {
      {"", 10, {""}},
      {"   ", 10, {""}},
      {"one two three", 13, {"one two three"}},
      {"one two three", 12, {"one two", "three"}},
      {"one  two\nthree", 7, {"one two", "three"}},
      {"unbreakable word", 4, {"unbreakable", "word"}},
      {"a b", 0, {"a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(FillWords(c.text, c.width), c.lines) << c.text;
}

// The whole string has to be a number: a sign is accepted, a leading space or trailing letter is
// not. A number too large for int is cut to the maximum instead of being refused.
TEST(OutputWidth, ColumnsMustHoldANumber) {
  EXPECT_EQ(ColumnsValue("120"), 120);
  EXPECT_EQ(ColumnsValue("+40"), 40);
  EXPECT_EQ(ColumnsValue("-3"), -3);
  EXPECT_EQ(ColumnsValue("99999999999999999999"), std::numeric_limits<int>::max());
  EXPECT_EQ(ColumnsValue(""), std::nullopt);
  EXPECT_EQ(ColumnsValue("80x"), std::nullopt);
  EXPECT_EQ(ColumnsValue(" 80"), std::nullopt);
  EXPECT_EQ(ColumnsValue("-"), std::nullopt);
}

TEST(OutputWidth, TakesColumnsFromTheEnvironment) {
  const char* saved = std::getenv("COLUMNS");
  // Copied before setenv, which may invalidate the pointer getenv returned. Afterwards saved only
  // tells whether the variable existed, so that an unset one is removed again and not left empty.
  const std::string previous = saved ? saved : "";
  setenv("COLUMNS", "132", 1);
  EXPECT_EQ(OutputWidth(), 132);
  setenv("COLUMNS", "wide", 1);
  const int fallback = OutputWidth();  // the terminal's width, or 80 without a terminal
  EXPECT_GT(fallback, 0);
  if (saved) {
    setenv("COLUMNS", previous.c_str(), 1);
  } else {
    unsetenv("COLUMNS");
  }
}

}  // namespace
}  // namespace vigilon::cli
