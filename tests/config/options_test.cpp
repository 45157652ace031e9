#include "config/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/parser.h"
#include "support/log_capture.h"

namespace vigilon::config {
namespace {

using Messages = std::vector<std::pair<logger::Level, std::string>>;

Messages Logged(const test_support::LogCapture& capture) {
  Messages messages;
  for (const logger::Entry& entry : capture.entries())
    messages.emplace_back(entry.level, entry.message);
  return messages;
}

// Parses the arguments with the scrape options registered, then runs the checks.
struct Checked {
  std::string scrape_uri;
  Messages messages;
};

Checked ParseAndCheck(const std::vector<std::string>& args) {
  cli::Parser parser;
  RegisterScrapeOptions(parser);
  const cli::Parser::Outcome outcome = parser.Parse("vigilon_exporter", args, 80);
  EXPECT_FALSE(outcome.exit) << outcome.err;
  test_support::LogCapture capture;
  CheckScrapeOptions(parser);
  return {parser.Text("scrape_uri"), Logged(capture)};
}

constexpr auto kWarning = logger::Level::Warning;

TEST(CheckScrapeOptions, BadUriIsReplacedWithTheDefaultAfterTwoWarnings) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--scrape_uri=ftp://host/"}, "unsupported scheme: ftp"},
      {{"-s", "/metrics"}, "unsupported scheme: "},
      {{"-slocalhost/metrics"},
       R"(invalid URI format: parse "localhost/metrics": invalid URI for request)"},
  };
  for (const auto& c : cases) {
    const Checked checked = ParseAndCheck(c.args);
    EXPECT_EQ(checked.scrape_uri, "");
    EXPECT_EQ(checked.messages, (Messages{{kWarning, std::string("Invalid scrape uri: ") + c.error},
                                          {kWarning, "Use default scrape uri: "}}));
  }
}

TEST(CheckScrapeOptions, GoodOrAbsentUriPassesSilently) {
  const struct {
    std::vector<std::string> args;
    const char* scrape_uri;
  } cases[] = {
      {{}, ""},
      {{"--scrape_uri=HTTP://host/"}, "HTTP://host/"},
      {{"-s", "https://host:9100/metrics"}, "https://host:9100/metrics"},
  };
  for (const auto& c : cases) {
    const Checked checked = ParseAndCheck(c.args);
    EXPECT_EQ(checked.messages, Messages{});
    EXPECT_EQ(checked.scrape_uri, c.scrape_uri);
  }
}

TEST(CheckScrapeOptions, InsecureIsWarnedAboutAfterTheUri) {
  EXPECT_EQ(
      ParseAndCheck({"--insecure"}).messages,
      (Messages{{kWarning, "Insecure mode enabled, this is not recommended for production use."}}));
  EXPECT_EQ(
      ParseAndCheck({"--insecure", "-s", "ftp://x"}).messages,
      (Messages{{kWarning, "Invalid scrape uri: unsupported scheme: ftp"},
                {kWarning, "Use default scrape uri: "},
                {kWarning, "Insecure mode enabled, this is not recommended for production use."}}));
  EXPECT_EQ(ParseAndCheck({"--no-insecure"}).messages, Messages{});
}

TEST(RegisterScrapeOptions, HelpListsBothOptionsInOrder) {
  cli::Parser parser;
  RegisterScrapeOptions(parser);
  const cli::Parser::Outcome outcome = parser.Parse("vigilon_exporter", {"--help"}, 200);
  EXPECT_TRUE(outcome.exit);
  const std::size_t scrape = outcome.err.find("  -s, --scrape_uri=SCRAPE_URI  Scrape URI\n");
  const std::size_t insecure =
      outcome.err.find("      --insecure" + std::string(15, ' ') +
                       "Ignore server certificate if using https, Default: false.\n");
  EXPECT_NE(scrape, std::string::npos) << outcome.err;
  EXPECT_NE(insecure, std::string::npos) << outcome.err;
  EXPECT_LT(scrape, insecure);
}

}  // namespace
}  // namespace vigilon::config
