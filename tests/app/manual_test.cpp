/*
 * Checks the manual page that cli::FormatManPage builds from ExporterManual(), both as text and as
 * input to the installed man program. One test compares the page with the key records of the
 * collector and server readers, so a key added to a reader has to show up in the page. The other
 * looks for the section headings, then renders the page from a temporary file and accepts no
 * warning.
 */
#include "app/manual.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/man_page.h"
#include "config/collector_config.h"
#include "config/server_config.h"
#include "support/temp_dir.h"

namespace vigilon::app {
namespace {

std::string Page() { return cli::FormatManPage("vigilon_exporter", {}, ExporterManual()); }

// Every key of both readers is listed with its built-in default, from the readers' own
// records.
TEST(ExporterManual, ListsEveryKeyWithItsDefault) {
  const std::string page = Page();
  std::vector<yaml::KeyDescription> keys = config::collector::DescribeKeys();
  for (yaml::KeyDescription& key : config::server::DescribeKeys()) keys.push_back(std::move(key));
  for (const yaml::KeyDescription& key : keys) {
    SCOPED_TRACE(key.key);
    // Key and default are escaped together by cli::RoffText, because the page holds roff source
    // and not plain text; an empty default is spelled as the word "empty".
    const std::string term =
        "\\fB" +
        cli::RoffText(key.key + " (default: " + (key.value.empty() ? "empty" : key.value) + ")") +
        "\\fR\n";
    EXPECT_NE(page.find(term), std::string::npos);
  }
  // A literal spelling, so that a default whose format changes in the records and the page alike
  // is still caught.
  EXPECT_NE(page.find("\\fBlog.max_age (default: 168h0m0s)\\fR\n"), std::string::npos) << page;
}

TEST(ExporterManual, HasTheSectionsOfAManualPageAndRendersWithoutWarnings) {
  const std::string page = Page();
  for (const char* section :
       {".SH NAME\n", ".SH SYNOPSIS\n", ".SH DESCRIPTION\n", ".SH OPTIONS\n", ".SH CONFIGURATION\n",
        ".SH FILES\n", ".SH SIGNALS\n", ".SH EXIT STATUS\n", ".SH ENVIRONMENT\n", ".SH EXAMPLES\n",
        ".SH SEE ALSO\n"}) {
    EXPECT_NE(page.find(section), std::string::npos) << section;
  }
  // The headings are checked before this skip, so they are covered even where man is absent.
  if (std::system("command -v man >/dev/null 2>&1") != 0) GTEST_SKIP() << "man is not installed";
  test_support::TempDir dir;
  const std::string file = dir.Write("vigilon_exporter.1", page);
  const std::string warnings = dir.path() + "/warnings";
  // A fixed width keeps line-breaking warnings independent of the terminal that runs the test.
  const std::string command =
      "env MANWIDTH=80 man --warnings=all -l " + file + " >/dev/null 2>" + warnings;
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::FILE* f = std::fopen(warnings.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  std::fclose(f);
  // man can exit with 0 although it warned, so the captured standard error must be empty too.
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace vigilon::app
