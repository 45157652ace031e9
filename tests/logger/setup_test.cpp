/*
 * Checks the functions that configure the logger at startup, and LogOutput, which writes to
 * standard output as well as to the log. Passing a null writer to Init changes the level but keeps
 * the current output, so these tests can inspect the recorder or file installed earlier. The file
 * tests hand Init a rotator and read back what it wrote.
 */
#include "logger/setup.h"

#include <gtest/gtest.h>

#include <regex>

#include "logger/configure.h"
#include "logger/log.h"
#include "logger/text_formatter.h"
#include "support.h"

namespace vigilon::logger {
namespace {

using testing::CapturedDescriptor;
using testing::LoggerFixture;
using testing::ReadFile;
using testing::RecordingWriter;
using testing::TempDir;

using InitTest = testing::RecordingTextFixture;

TEST_F(InitTest, AcceptsTheThreeLevelWordsInAnyCase) {
  const std::vector<std::pair<std::string, Level>> cases = {
      {"info", Level::Info},    {"INFO", Level::Info},   {"Warn", Level::Warning},
      {"wArN", Level::Warning}, {"DEBUG", Level::Debug}, {"debug", Level::Debug},
  };
  for (const auto& [word, level] : cases) {
    // None of the cases expects Trace, so a word that left the level untouched would be noticed.
    SetLevel(Level::Trace);
    Init(nullptr, word);
    EXPECT_EQ(GetLevel(), level) << word;
  }
  EXPECT_TRUE(output_->chunks.empty());
}

TEST_F(InitTest, FallsBackToWarningAndSaysSoWithTheLowerCasedWord) {
  // "warning" is in this list because the accepted word is "warn". Lower-casing works on whole
  // UTF-8 characters, not just on ASCII letters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"warning", "warning"},
      {"Error", "error"},
      {"", ""},
      {"TRACE", "trace"},
      {"\xc3\x89RROR", "\xc3\xa9rror"},          // É lower-cases to é
      {"\xce\xa3\xce\x91", "\xcf\x83\xce\xb1"},  // ΣΑ to σα
      {"INF\xff", "inf\xef\xbf\xbd"},            // a stray byte becomes U+FFFD
  };
  for (const auto& [word, lowered] : cases) {
    output_->chunks.clear();
    SetLevel(Level::Debug);
    Init(nullptr, word);
    EXPECT_EQ(GetLevel(), Level::Warning) << word;
    // Both reports are logged as warnings, so they still pass the threshold that the fallback has
    // just set.
    EXPECT_EQ(output_->chunks, (std::vector<std::string>{
                                   "level=warning msg=\"unknown log level: " + lowered +
                                       ", use default level: warn\"\n",
                                   "level=warning msg=\"support level is [debug,info,warn]\"\n"}))
        << word;
  }
}

using DefaultSetUpTest = LoggerFixture;

TEST_F(DefaultSetUpTest, WritesUntimedTextToStandardError) {
  // Starts from a different level, so that the Info seen below must come from InitDefaultLog.
  SetLevel(Level::Debug);
  CapturedDescriptor stderr_capture(STDERR_FILENO);
  InitDefaultLog();
  EXPECT_EQ(GetLevel(), Level::Info);
  // The newline belongs to the message: the text form escapes it inside the quotes and then ends
  // the line with its own.
  LOG_PRINTF("{} version: {}\n", "vigilon_exporter", "1.0.0");
  LOG_DEBUG("dropped");
  EXPECT_EQ(stderr_capture.Release(), "level=info msg=\"vigilon_exporter version: 1.0.0\\n\"\n");
}

TEST_F(InitTest, LogOutputWritesTheTextExactlyAndLogsIt) {
  CapturedDescriptor stdout_capture(STDOUT_FILENO);
  LogOutput("Shutting down server...");
  SetLevel(Level::Warning);
  // The threshold silences the log entry but not standard output. The braces and percent sign show
  // that the text is not treated as a format, and no newline is added.
  LogOutput("{} 100%");
  EXPECT_EQ(stdout_capture.Release(), "Shutting down server...{} 100%");
  EXPECT_EQ(output_->chunks,
            std::vector<std::string>{"level=info msg=\"Shutting down server...\"\n"});
}

class FileSetUpTest : public LoggerFixture {
 protected:
  // Has to be declared before path_, whose initializer uses it.
  TempDir dir_;
  std::string path_ = dir_ / "logs/exporter.log";
};

TEST_F(FileSetUpTest, WritesLinesWithCallersToTheRotatingFile) {
  // A limit of 1 MiB and one hour keeps rotation out of this test. The unknown word leaves the
  // level at Warning, which drops the next entry.
  Init(NewFileRotator(path_, 1 << 20, std::int64_t{3600} * 1'000'000'000), "bogus");
  LOG_INFO("dropped at warning");
  // The null writer keeps the file and its line format while the level drops to Debug.
  Init(nullptr, "debug");
  LOG_DEBUGF("from {}", "test");
  const int line = __LINE__ - 1;

  const std::string time = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d))";
  // The two warnings are logged from within setup.cpp, so their caller is that file; the line
  // number is left open so that edits there do not break the test.
  const std::string setup = R"(/\S*src/logger/setup\.cpp:\d+)";
  const std::string expected =
      "\\[WARNING\\] " + time + "  \\[" + setup +
      "\\]:  unknown log level: bogus, use default level: warn\n" + "\\[WARNING\\] " + time +
      "  \\[" + setup + "\\]:  support level is \\[debug,info,warn\\]\n" + "\\[DEBUG\\] " + time +
      "  \\[" + __FILE__ + ":" + std::to_string(line) + "\\]:  from test\n";
  const std::string written = ReadFile(path_);
  EXPECT_TRUE(std::regex_match(written, std::regex(expected))) << written;
}

TEST_F(FileSetUpTest, LogOutputNamesItsCallerNotTheLogger) {
  Init(NewFileRotator(path_, 1 << 20, std::int64_t{3600} * 1'000'000'000), "info");
  CapturedDescriptor stdout_capture(STDOUT_FILENO);
  // The entry must carry this line, not the one inside LogOutput where the logging takes place.
  LogOutput("Shutting down server...");
  const int line = __LINE__ - 1;
  EXPECT_EQ(stdout_capture.Release(), "Shutting down server...");
  EXPECT_NE(ReadFile(path_).find(std::string(__FILE__) + ":" + std::to_string(line) +
                                 "]:  Shutting down server...\n"),
            std::string::npos)
      << ReadFile(path_);
}

TEST_F(FileSetUpTest, AnUnwritableLogFileCostsOneReportPerEntry) {
  // A plain file in place of the directory makes stat fail at each write. "warn" is a known word
  // and adds no entry, so two entries give exactly two reports.
  std::ofstream(dir_ / "plain") << "not a directory\n";
  const std::string path = dir_ / "plain/exporter.log";
  CapturedDescriptor stderr_capture(STDERR_FILENO);
  Init(NewFileRotator(path, 1 << 20, std::int64_t{3600} * 1'000'000'000), "warn");
  LOG_WARN("one");
  LOG_ERROR("two");
  const std::string report = "Failed to write to log, stat " + path + ": not a directory\n";
  EXPECT_EQ(stderr_capture.Release(), report + report);
}

}  // namespace
}  // namespace vigilon::logger
