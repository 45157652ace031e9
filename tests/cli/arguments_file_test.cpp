/*
 * Checks how the command-line parser replaces an argument of the form @path with the lines of that
 * file. The fixture gives each test a new parser with the exporter's options and a temporary
 * directory for argument files. A test writes a file, calls Parse, and then reads option values
 * from the same parser or compares the error text in the outcome. Values are read only after Parse
 * has returned without asking to exit.
 */
#include <gtest/gtest.h>

#include "cli/exporter_options.h"
#include "cli/parser.h"
#include "support/temp_dir.h"

namespace vigilon::cli {
namespace {

// The leading :: is needed, because inside vigilon::cli a plain testing means the namespace that
// holds RegisterExporterOptions.
class ArgumentsFile : public ::testing::Test {
 protected:
  ArgumentsFile() { testing::RegisterExporterOptions(parser_); }

  Parser::Outcome Parse(const std::vector<std::string>& args) {
    return parser_.Parse("vigilon_exporter", args, 80);
  }

  std::string ErrorLine(const std::string& message) {
    return "vigilon_exporter: error: " + message + ", try --help\n";
  }

  Parser parser_;
  test_support::TempDir dir_;
};

TEST_F(ArgumentsFile, LinesBecomeArgumentsAndCommentsAreSkipped) {
  // A whole line is one argument, so the space in the path needs no quotes, and \r\n ends a line
  // just as \n does.
  const std::string file =
      dir_.Write("args", "# settings\n--config\n/srv/a b.yaml\r\n  # not a comment: indented\n");
  EXPECT_EQ(Parse({"@" + file}).err, ErrorLine("unexpected   # not a comment: indented"));

  // Rewrites the same path, so file still names it.
  dir_.Write("args", "# settings\n--config\n/srv/a b.yaml\r\n--use_ratelimit");  // no last \n
  ASSERT_FALSE(Parse({"--insecure", "@" + file, "--rate_limit_size=5"}).exit);
  EXPECT_EQ(parser_.Text("config"), "/srv/a b.yaml");
  EXPECT_TRUE(parser_.Bool("use_ratelimit"));
  EXPECT_TRUE(parser_.Bool("insecure"));
  EXPECT_EQ(parser_.Integer("rate_limit_size"), 5);
}

TEST_F(ArgumentsFile, MayGiveTheValueOfTheOptionBefore) {
  // The file is expanded before options take their values, so --config sees /srv/b.yaml as its
  // next argument.
  const std::string file = dir_.Write("value", "/srv/b.yaml\n");
  ASSERT_FALSE(Parse({"--config", "@" + file}).exit);
  EXPECT_EQ(parser_.Text("config"), "/srv/b.yaml");
}

TEST_F(ArgumentsFile, NestsAndRefusesEndlessNesting) {
  const std::string inner = dir_.Write("inner", "--use_ratelimit\n");
  const std::string outer = dir_.Write("outer", "--insecure\n@" + inner + "\n");
  ASSERT_FALSE(Parse({"@" + outer}).exit);
  EXPECT_TRUE(parser_.Bool("use_ratelimit"));
  EXPECT_TRUE(parser_.Bool("insecure"));

  // The path is put together first because the file has to contain its own name.
  const std::string self = dir_.path() + "/self";
  dir_.Write("self", "@" + self + "\n");
  EXPECT_EQ(Parse({"@" + self}).err, ErrorLine("failed to open arguments file \"" + self +
                                               "\": more than 100 argument files"));
}

TEST_F(ArgumentsFile, LinesUpTo64KiBAreRead) {
  // The limit is 65536 bytes without the line end, so one more x is refused.
  const std::string longest(64 * 1024, 'x');
  const std::string file = dir_.Write("long", "--scrape_uri\n" + longest + "\n");
  ASSERT_FALSE(Parse({"@" + file}).exit);
  EXPECT_EQ(parser_.Text("scrape_uri"), longest);

  dir_.Write("long", "--scrape_uri\n" + longest + "x\n");
  EXPECT_EQ(Parse({"@" + file}).err,
            ErrorLine("failed to read arguments from \"" + file + "\": line too long"));
}

TEST_F(ArgumentsFile, UnreadableFilesAreErrors) {
  // A directory can be opened and fails only when read, hence a different message from the missing
  // file.
  EXPECT_EQ(Parse({"@" + dir_.path()}).err,
            ErrorLine("failed to read arguments from \"" + dir_.path() + "\": Is a directory"));
  const std::string missing = dir_.path() + "/missing";
  EXPECT_EQ(Parse({"@" + missing}).err, ErrorLine("failed to open arguments file \"" + missing +
                                                  "\": No such file or directory"));
}

TEST_F(ArgumentsFile, EndlessFilesAreRefused) {
  // /dev/zero never yields a line end, so the line limit stops it. Random bytes contain one about
  // every 256 bytes, so there the total size is what runs out.
  EXPECT_EQ(Parse({"@/dev/zero"}).err,
            ErrorLine("failed to read arguments from \"/dev/zero\": line too long"));
  EXPECT_EQ(Parse({"@/dev/urandom"}).err,
            ErrorLine("failed to read arguments from \"/dev/urandom\": argument files too large"));
}

}  // namespace
}  // namespace vigilon::cli
