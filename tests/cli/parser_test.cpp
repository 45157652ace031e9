/*
 * Feeds argument lists to the parser and checks both the Outcome and the values read back
 * afterwards. Parse returns instead of ending the process: exit tells whether the program should
 * stop, status with what code, and out and err hold what it should print. If exit is false, the
 * values are read by option name through Text, Bool, Integer and Duration. Tests on the exporter's
 * options share a fixture and reuse its parser from row to row, which works because each Parse
 * starts afresh; tests on short letters and registration build their own parser.
 */
#include "cli/parser.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "cli/exporter_options.h"

namespace vigilon::cli {
namespace {

// Durations are counts of nanoseconds in 64 bits.
constexpr std::int64_t kSecond = 1'000'000'000;
// The directories are there to be dropped: messages and usage show only the last element.
constexpr const char* kProgram = "/usr/local/bin/vigilon_exporter";

// GoogleTest builds a new fixture for each test, so values carry over between the Parse calls of
// one test but not between tests.
class ExporterCommandLine : public ::testing::Test {
 protected:
  ExporterCommandLine() { testing::RegisterExporterOptions(parser_); }

  Parser::Outcome Parse(const std::vector<std::string>& args) {
    return parser_.Parse(kProgram, args, 80);
  }

  Parser parser_;
};

TEST_F(ExporterCommandLine, OptionsNotGivenTakeTheirDefaults) {
  const Parser::Outcome outcome = Parse({});
  EXPECT_FALSE(outcome.exit);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  // An option without a default reads as empty text; it is not an error to ask for it.
  EXPECT_EQ(parser_.Text("scrape_uri"), "");
  EXPECT_FALSE(parser_.Bool("insecure"));
  EXPECT_EQ(parser_.Text("config"), "/etc/kyt-exporter/vigilon-exporter.yaml");
  EXPECT_EQ(parser_.Duration("rate_limit_interval"), kSecond);
  // Text gives the value as written, also for an option that has a typed reading.
  EXPECT_EQ(parser_.Text("rate_limit_interval"), "1s");
  EXPECT_EQ(parser_.Integer("rate_limit_size"), 100);
  EXPECT_FALSE(parser_.Bool("use_ratelimit"));
  EXPECT_FALSE(parser_.Bool("help"));
}

// Text is compared, so nothing is converted: "2.9" stays "2.9" although the option is an integer.
// A lone "--" only ends the options, and config keeps its default.
TEST_F(ExporterCommandLine, ReadsValuesInEveryForm) {
  const struct {
    std::vector<std::string> args;
    std::string option;
    std::string text;
  } cases[] = {
      {{"--config=/tmp/a.yaml"}, "config", "/tmp/a.yaml"},
      {{"--config", "/tmp/a.yaml"}, "config", "/tmp/a.yaml"},
      {{"-c", "/tmp/a.yaml"}, "config", "/tmp/a.yaml"},
      {{"-c/tmp/a.yaml"}, "config", "/tmp/a.yaml"},
      {{"-c=x"}, "config", "=x"},  // attached value taken whole
      {{"--config=a=b"}, "config", "a=b"},
      {{"--config="}, "config", ""},
      {{"--config=-x"}, "config", "-x"},  // the "=" form takes a leading dash
      {{"--config", ""}, "config", ""},
      {{"--scrape_uri", "http://h/"}, "scrape_uri", "http://h/"},
      {{"-s", "http://h/"}, "scrape_uri", "http://h/"},
      {{"--rate_limit_size", "2.9"}, "rate_limit_size", "2.9"},
      {{"--"}, "config", "/etc/kyt-exporter/vigilon-exporter.yaml"},
  };
  for (const auto& c : cases) {
    const Parser::Outcome outcome = Parse(c.args);
    // ASSERT, because after a failed parse there are no values worth reading.
    ASSERT_FALSE(outcome.exit) << c.args[0] << ": " << outcome.err;
    EXPECT_EQ(parser_.Text(c.option), c.text) << c.args[0];
  }
}

TEST_F(ExporterCommandLine, ReadsTypedValues) {
  // Each row sets one option and expects the default, 100 or one second, for the other. Integers
  // are read as floating point and cut toward zero, so -3.7 gives -3 and 0x10p0 gives 16 times
  // 2^0. 9.2e18 is just below the limit of 2^63. 1h30m is 3600 + 1800 = 5400 seconds, and a
  // duration of 0 needs no unit.
  const struct {
    std::vector<std::string> args;
    std::int64_t size;
    std::int64_t interval;
  } cases[] = {
      {{"--rate_limit_size=2.9"}, 2, kSecond},
      {{"--rate_limit_size=1e2"}, 100, kSecond},
      {{"--rate_limit_size=-3.7"}, -3, kSecond},
      {{"--rate_limit_size=0x10p0"}, 16, kSecond},
      {{"--rate_limit_size=9.2e18"}, 9'200'000'000'000'000'000, kSecond},
      {{"--rate_limit_interval=1h30m"}, 100, 5400 * kSecond},
      {{"--rate_limit_interval", "300ms"}, 100, 300'000'000},
      {{"--rate_limit_interval=0"}, 100, 0},
      {{"--rate_limit_interval=-1.5s"}, 100, -1'500'000'000},
  };
  for (const auto& c : cases) {
    const Parser::Outcome outcome = Parse(c.args);
    ASSERT_FALSE(outcome.exit) << c.args[0] << ": " << outcome.err;
    EXPECT_EQ(parser_.Integer("rate_limit_size"), c.size) << c.args[0];
    EXPECT_EQ(parser_.Duration("rate_limit_interval"), c.interval) << c.args[0];
  }
}

TEST_F(ExporterCommandLine, BooleansAreSetClearedAndClustered) {
  ASSERT_FALSE(Parse({"--insecure", "--use_ratelimit"}).exit);
  EXPECT_TRUE(parser_.Bool("insecure"));
  EXPECT_TRUE(parser_.Bool("use_ratelimit"));

  // The parse before left insecure true, so reading false shows that the value really changed.
  ASSERT_FALSE(Parse({"--no-insecure"}).exit);
  EXPECT_FALSE(parser_.Bool("insecure"));

  ASSERT_FALSE(Parse({"--no-help"}).exit);  // clearing help shows no help
  EXPECT_FALSE(parser_.Bool("help"));

  // A fresh parse starts from empty values.
  ASSERT_FALSE(Parse({"--config=/a"}).exit);
  ASSERT_FALSE(Parse({}).exit);
  EXPECT_FALSE(parser_.Bool("use_ratelimit"));
  EXPECT_EQ(parser_.Text("config"), "/etc/kyt-exporter/vigilon-exporter.yaml");
}

TEST(ShortOptions, BooleanLettersClusterAndTheLastMayTakeTheValue) {
  Parser parser;
  parser.Add({.long_name = "all", .help = "", .short_letter = 'a', .kind = ValueKind::Bool});
  parser.Add({.long_name = "brief", .help = "", .short_letter = 'b', .kind = ValueKind::Bool});
  parser.Add({.long_name = "count", .help = "", .short_letter = 'c', .kind = ValueKind::Integer});

  // a and b are booleans, so reading goes on to c, which takes the rest of the argument, "7", as
  // its value.
  ASSERT_FALSE(parser.Parse("p", {"-abc7"}, 80).exit);
  EXPECT_TRUE(parser.Bool("all"));
  EXPECT_TRUE(parser.Bool("brief"));
  EXPECT_EQ(parser.Integer("count"), 7);

  // With nothing left in its own argument, c takes the next one.
  ASSERT_FALSE(parser.Parse("p", {"-ba", "-c", "8"}, 80).exit);
  EXPECT_TRUE(parser.Bool("all"));
  EXPECT_EQ(parser.Integer("count"), 8);

  // The message names the letter that failed, not the whole group.
  EXPECT_EQ(parser.Parse("p", {"-axb"}, 80).err, "p: error: unknown short flag '-x', try --help\n");
  // c takes a value, but neither its argument nor the command line has anything left.
  EXPECT_EQ(parser.Parse("p", {"-ac"}, 80).err,
            "p: error: expected argument for flag '-c', try --help\n");
  // A repeated option is reported by its long name even when it was given by its letter.
  EXPECT_EQ(parser.Parse("p", {"-aa"}, 80).err,
            "p: error: flag 'all' cannot be repeated, try --help\n");
}

// An unknown option is reported without its "=value" part, and a letter outside ASCII as a whole
// character, not as its first byte. --no- works for booleans only, so --no-config is unknown. A
// following argument that starts with a dash is never taken as a value: "--rate_limit_size -5"
// fails, while the "=" form accepts it.
TEST_F(ExporterCommandLine, ErrorsEndWithOneLineAndStatusOne) {
  // Repetition counts across spellings: -c with --config, or --insecure with --no-insecure. A
  // boolean letter takes no value, so in "-h=x" the "=" is read as the next letter. Words are
  // refused at the first one found, before a later --bogus. After "--" an "@args" is a plain word
  // and no file is opened.
  const struct {
    std::vector<std::string> args;
    // The part between the program name and the closing hint. For numbers, nan is a syntax error,
    // while inf and 1e300 are out of range: 1e300 is a valid double but does not fit 64 bits.
    std::string message;
  } cases[] = {
      {{"--port"}, "unknown long flag '--port'"},
      {{"--port=80"}, "unknown long flag '--port'"},
      {{"--no-config"}, "unknown long flag '--no-config'"},
      {{"--no-"}, "unknown long flag '--no-'"},
      {{"--=x"}, "unknown long flag '--'"},
      {{"-p"}, "unknown short flag '-p'"},
      {{"-"}, "unknown short flag '-'"},
      {{"-\u00e9"}, "unknown short flag '-\u00e9'"},
      {{"-hx"}, "unknown short flag '-x'"},
      {{"--config"}, "expected argument for flag '--config'"},
      {{"-c"}, "expected argument for flag '-c'"},
      {{"--config", "-x"}, "expected argument for flag '--config'"},
      {{"--config", "--insecure"}, "expected argument for flag '--config'"},
      {{"--rate_limit_size", "-5"}, "expected argument for flag '--rate_limit_size'"},
      {{"--config=a", "--config=b"}, "flag 'config' cannot be repeated"},
      {{"-c", "a", "--config", "b"}, "flag 'config' cannot be repeated"},
      {{"--insecure", "--no-insecure"}, "flag 'insecure' cannot be repeated"},
      {{"--use_ratelimit=true"}, "unexpected true"},
      {{"-h=x"}, "unknown short flag '-='"},
      {{"serve"}, "unexpected serve"},
      {{"--insecure", "serve", "--bogus"}, "unexpected serve"},
      {{"--", "--insecure"}, "unexpected --insecure"},
      {{"--", "@args"}, "unexpected @args"},
      {{"--rate_limit_size=abc"}, R"(strconv.ParseFloat: parsing "abc": invalid syntax)"},
      {{"--rate_limit_size="}, R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {{"--rate_limit_size=nan"}, R"(strconv.ParseFloat: parsing "nan": invalid syntax)"},
      {{"--rate_limit_size=1e300"}, R"(strconv.ParseFloat: parsing "1e300": value out of range)"},
      {{"--rate_limit_size=inf"}, R"(strconv.ParseFloat: parsing "inf": value out of range)"},
      {{"--rate_limit_interval=90"}, R"(time: missing unit in duration "90")"},
      {{"--rate_limit_interval=7d"}, R"(time: unknown unit "d" in duration "7d")"},
      {{"--rate_limit_interval", "x"}, R"(time: invalid duration "x")"},
      {{"@"}, "expected @ file to expand arguments from"},
      {{"@/nonexistent/args"},
       R"(failed to open arguments file "/nonexistent/args": No such file or directory)"},
  };
  for (const auto& c : cases) {
    const Parser::Outcome outcome = Parse(c.args);
    EXPECT_TRUE(outcome.exit) << c.args[0];
    EXPECT_EQ(outcome.status, 1) << c.args[0];
    EXPECT_EQ(outcome.out, "") << c.args[0];
    EXPECT_EQ(outcome.err, "vigilon_exporter: error: " + c.message + ", try --help\n") << c.args[0];
  }
}

// A trailing slash is ignored, an empty path becomes "." and the root stays "/". The stray word
// "x" is there to provoke a message that starts with the name.
TEST_F(ExporterCommandLine, ProgramIsNamedByTheLastPathElement) {
  const struct {
    std::string path;
    std::string name;
  } cases[] = {
      {"vigilon_exporter", "vigilon_exporter"},
      {"./bin/vigilon_exporter", "vigilon_exporter"},
      {"/opt/x/", "x"},
      {"", "."},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parser_.Parse(c.path, {"x"}, 80).err, c.name + ": error: unexpected x, try --help\n");
  }
}

// Help hides a value that cannot be converted, whether it stands before or after -h, so conversion
// must not stop the parse before help is considered. Unknown, repeated, incomplete or stray
// arguments win over help in either order.
TEST_F(ExporterCommandLine, HelpWinsOverBadValuesOnly) {
  // In "-hcfile" the h asks for help and c takes "file" as its value, so the cluster is well
  // formed.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"},
                                             {"-h"},
                                             {"--rate_limit_size=abc", "-h"},
                                             {"-h", "--rate_limit_interval=90"},
                                             {"-hcfile"},
                                             {"--insecure", "--help"}}) {
    const Parser::Outcome outcome = Parse(args);
    EXPECT_TRUE(outcome.exit) << args[0];
    EXPECT_EQ(outcome.status, 0) << args[0];
    EXPECT_EQ(outcome.out, "") << args[0];
    // Only the first line is compared, as this test is about which answer wins and not about the
    // layout.
    EXPECT_TRUE(outcome.err.starts_with("usage: vigilon_exporter [<flags>]\n")) << args[0];
  }
  // "--help=yes" belongs here because a boolean given a value is misuse, not a bad value.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-h", "--bogus"},
                                             {"--bogus", "-h"},
                                             {"-h", "--config"},
                                             {"-h", "-h"},
                                             {"-h", "--config=a", "-c", "b"},
                                             {"-h", "stray"},
                                             {"--help=yes"}}) {
    const Parser::Outcome outcome = Parse(args);
    EXPECT_EQ(outcome.status, 1) << args[0] << " " << args[1];
    EXPECT_TRUE(outcome.err.starts_with("vigilon_exporter: error: ")) << outcome.err;
  }
}

TEST_F(ExporterCommandLine, HiddenOutputsGoToStandardOutput) {
  for (const char* option :
       {"--help-long", "--help-man", "--completion-script-bash", "--completion-script-zsh"}) {
    // The bad number shows that these outputs, like help, come before the conversion of values.
    const Parser::Outcome outcome = Parse({option, "--rate_limit_size=abc"});
    EXPECT_TRUE(outcome.exit) << option;
    EXPECT_EQ(outcome.status, 0) << option;
    EXPECT_EQ(outcome.err, "") << option;
    EXPECT_NE(outcome.out, "") << option;
  }
  // Hidden options are refused like the others when misused.
  EXPECT_EQ(Parse({"--help-man", "--help-man"}).status, 1);
  EXPECT_EQ(Parse({"--bogus", "--help-man"}).status, 1);
  // Negating the option counts as giving it but asks for no output, so the program goes on.
  EXPECT_FALSE(Parse({"--no-help-man"}).exit);
}

TEST_F(ExporterCommandLine, ValuesMayBeReplacedAfterParsing) {
  ASSERT_FALSE(Parse({"--scrape_uri=ftp://h/"}).exit);
  // The replacement is empty on purpose: it has to read back as empty and not bring back the
  // parsed value.
  parser_.SetText("scrape_uri", "");
  EXPECT_EQ(parser_.Text("scrape_uri"), "");
}

// Mistakes in the calling code throw, while mistakes on the command line come back in an Outcome.
// Names must be filled and unique, and a short letter belongs to one option, whether it is set by
// Add or by SetShort.
TEST(OptionRegistry, RefusesProgrammingErrors) {
  Parser parser;
  parser.Add({.long_name = "config", .help = "", .short_letter = 'c'});
  EXPECT_THROW(parser.Add({.long_name = "config", .help = ""}), std::invalid_argument);
  EXPECT_THROW(parser.Add({.long_name = "", .help = ""}), std::invalid_argument);
  EXPECT_THROW(parser.Add({.long_name = "other", .help = "", .short_letter = 'c'}),
               std::invalid_argument);
  // help is known without having been added, and c already belongs to config.
  EXPECT_THROW(parser.SetShort("help", 'c'), std::invalid_argument);
  // A dash as a letter could not be told from "--".
  EXPECT_THROW(parser.SetShort("help", '-'), std::invalid_argument);
  EXPECT_THROW(parser.SetShort("nothing", 'n'), std::invalid_argument);
  EXPECT_THROW(parser.Text("nothing"), std::invalid_argument);
  // The accessor has to match the option's kind.
  EXPECT_THROW(parser.Bool("config"), std::invalid_argument);
  EXPECT_THROW(parser.Integer("help"), std::invalid_argument);
}

TEST(OptionRegistry, BadDefaultIsReportedWhenParsing) {
  Parser parser;
  parser.Add(
      {.long_name = "every", .help = "", .default_text = "soon", .kind = ValueKind::Duration});
  // Add accepts the bad default; it is converted during Parse, and only when the option is not
  // given.
  EXPECT_EQ(parser.Parse("p", {}, 80).err,
            "p: error: time: invalid duration \"soon\", try --help\n");
  EXPECT_FALSE(parser.Parse("p", {"--every=2s"}, 80).exit);  // the default is not needed
}

}  // namespace
}  // namespace vigilon::cli
