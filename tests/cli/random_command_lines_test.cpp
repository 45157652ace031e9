// Random command lines must never crash the parser nor leave it in a state that
// contradicts its outcome.
#include <gtest/gtest.h>

#include <random>

#include "cli/exporter_options.h"
#include "cli/parser.h"

namespace vigilon::cli {
namespace {

// Mixes valid options, values that fail conversion, and incomplete forms. Glued in pairs they give
// new cases, such as "--config=" with "abc". "-\xff" and "\xc3" are not valid UTF-8, while
// "--\xce\xbc" is a valid letter outside ASCII.
const std::vector<std::string> kFragments = {"--config",
                                             "--config=",
                                             "-c",
                                             "-cx",
                                             "-hc",
                                             "-h",
                                             "--help",
                                             "--no-help",
                                             "--no-config",
                                             "--insecure",
                                             "--no-insecure",
                                             "--use_ratelimit=true",
                                             "--rate_limit_size",
                                             "2.9",
                                             "abc",
                                             "1e400",
                                             "nan",
                                             "-5",
                                             "--rate_limit_interval",
                                             "90",
                                             "1h30m",
                                             "-",
                                             "--",
                                             "",
                                             "=",
                                             "@",
                                             "@/nonexistent/args",
                                             "-s",
                                             "http://h/",
                                             "--help-man",
                                             "--help-long",
                                             "--completion-bash",
                                             "--completion-script-zsh",
                                             "--no-",
                                             "-\xff",
                                             "\xc3",
                                             "--\xce\xbc",
                                             "0x1p3",
                                             "1_0"};

// Picks evenly between a fragment, two glued fragments and raw bytes, so that some arguments get
// past the first checks and others resemble nothing the parser knows.
std::string RandomArgument(std::mt19937& random) {
  switch (random() % 3) {
    case 0:
      return kFragments[random() % kFragments.size()];
    case 1:
      // The two operands may be evaluated in either order, so the same seed can give other
      // arguments when built with another compiler.
      return kFragments[random() % kFragments.size()] + kFragments[random() % kFragments.size()];
    default: {
      // From 0 to 7 bytes, any value allowed, zero bytes included.
      std::string bytes(random() % 8, '\0');
      for (char& c : bytes) c = static_cast<char>(random() % 256);
      return bytes;
    }
  }
}

TEST(RandomCommandLines, OutcomeIsAlwaysConsistent) {
  // The seed is fixed, so a failure comes back on the next run of the same build.
  std::mt19937 random(20240601);
  // One parser serves all 5000 rounds, so anything left over from an earlier command line would
  // show in a later one.
  Parser parser;
  testing::RegisterExporterOptions(parser);
  for (int i = 0; i < 5000; ++i) {
    std::vector<std::string> args(random() % 6);
    for (std::string& arg : args) arg = RandomArgument(random);
    // From 0 to 5 arguments and a width from 0 to 119, which includes widths too small for the
    // first column of the help.
    const Parser::Outcome outcome = parser.Parse("vigilon_exporter", args, random() % 120);

    if (!outcome.exit) {
      EXPECT_EQ(outcome.out + outcome.err, "");
      // Every value reads back.
      parser.Text("config");
      // The results are not compared: a read that throws already fails the test.
      parser.Bool("insecure");
      parser.Integer("rate_limit_size");
      parser.Duration("rate_limit_interval");
    } else if (outcome.status == 1) {
      EXPECT_EQ(outcome.out, "");
      EXPECT_TRUE(outcome.err.starts_with("vigilon_exporter: error: ")) << outcome.err;
      EXPECT_TRUE(outcome.err.ends_with(", try --help\n")) << outcome.err;
    } else {
      // Exit comes with status 1 or 0 and nothing else.
      ASSERT_EQ(outcome.status, 0);
      EXPECT_TRUE(outcome.err.empty() || outcome.err.starts_with("usage: ")) << outcome.err;
      // At most one of the two has text. Both may be empty, as when --completion-bash finds no
      // candidate.
      EXPECT_TRUE(outcome.out.empty() || outcome.err.empty());
    }
  }
}

}  // namespace
}  // namespace vigilon::cli
