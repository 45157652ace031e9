/*
 * Exercises the process-wide logger through its macros and checks what reaches the installed
 * writer or standard error. Level, formatter and output are shared state, so the fixture restores
 * the defaults around its tests and installs a recording writer with untimed text. The threaded
 * test relies on the logger to let one Write finish before the next starts.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "logger/configure.h"
#include "logger/line_formatter.h"
#include "logger/log.h"
#include "logger/text_formatter.h"
#include "support.h"

namespace vigilon::logger {
namespace {

using testing::CapturedDescriptor;
using testing::FailingWriter;
using testing::LoggerFixture;
using testing::RecordingWriter;

using LoggerTest = testing::RecordingTextFixture;

TEST_F(LoggerTest, LetsThroughLevelsUpToTheThreshold) {
  EXPECT_EQ(GetLevel(), Level::Info);
  SetLevel(Level::Warning);
  LOG_ERROR("e");
  LOG_WARN("w");
  LOG_INFO("i");
  // LOG_PRINTF logs at info level, so a threshold of Warning drops it too.
  LOG_PRINTF("p {}", 1);
  LOG_DEBUGF("d {}", 2);
  EXPECT_EQ(output_->chunks,
            (std::vector<std::string>{"level=error msg=e\n", "level=warning msg=w\n"}));

  output_->chunks.clear();
  SetLevel(Level::Debug);
  LOG_DEBUGF("d {}", 2);
  // Trace is more detailed than Debug and stays suppressed even at this threshold.
  LOG_AT(Trace, "t");
  EXPECT_EQ(output_->chunks, std::vector<std::string>{"level=debug msg=\"d 2\"\n"});
}

TEST_F(LoggerTest, DoesNotComposeSuppressedMessages) {
  int evaluated = 0;
  // Counts its own calls, which shows whether a macro evaluated its arguments at all.
  const auto value = [&] { return ++evaluated; };
  LOG_DEBUG("n=", value());
  LOG_DEBUGF("n={}", value());
  EXPECT_EQ(evaluated, 0);
  LOG_INFOF("n={}", value());
  EXPECT_EQ(evaluated, 1);
}

TEST_F(LoggerTest, PassesFieldsAndReportsCallersOnlyWhenAskedTo) {
  SetFormatter(std::make_shared<Formatter>());
  const Fields fields = {{"method", "GET"}, {"error", Error("gone")}};
  LOG_FIELDS_AT(Error, fields, "Failed: ", Error("gone"));
  const int line_off = __LINE__ - 1;
  SetReportCaller(true);
  LOG_ERROR("with caller");
  // Must directly follow the log call, since the expected caller line is computed as one less than
  // this one.
  const int line_on = __LINE__ - 1;

  ASSERT_EQ(output_->chunks.size(), 2u);
  EXPECT_TRUE(output_->chunks[0].ends_with("  : method=GET  Failed: gone\n"))
      << output_->chunks[0] << line_off;
  EXPECT_TRUE(
      output_->chunks[1].ends_with(fmt::format("  [{}:{}]:  with caller\n", __FILE__, line_on)))
      << output_->chunks[1];
  // __FILE__ repeats the path given to the compiler, so this holds only for builds that pass
  // absolute paths.
  EXPECT_TRUE(std::string_view(__FILE__).starts_with('/'));
}

TEST_F(LoggerTest, ReportsAFailedWriteOnStandardErrorAndCarriesOn) {
  SetOutput(std::make_shared<FailingWriter>());
  CapturedDescriptor stderr_capture(STDERR_FILENO);
  LOG_ERROR("lost");
  LOG_INFO("lost too");
  EXPECT_EQ(stderr_capture.Release(),
            "Failed to write to log, write /x: boom\nFailed to write to log, write /x: boom\n");

  // Entries that failed earlier are not replayed once a working output is back.
  SetOutput(output_);
  LOG_INFO("kept");
  EXPECT_EQ(output_->chunks, std::vector<std::string>{"level=info msg=kept\n"});
}

TEST(LoggerDefaultsTest, StartsWithTimestampedTextOnStandardError) {
  // This test has no fixture, so it resets the logger itself.
  RestoreDefaults();
  CapturedDescriptor stderr_capture(STDERR_FILENO);
  LOG_INFO("hello");
  const std::string written = stderr_capture.Release();
  EXPECT_TRUE(std::regex_match(
      written, std::regex(R"re(time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)" )re"
                          R"re(level=info msg=hello\n)re")))
      << written;
}

// Writes each entry in two pieces with a pause between them, so that two writes running at
// once would mix their pieces.
class TwoPieceWriter : public Writer {
 public:
  // Takes no lock of its own; overlapping calls would corrupt the text, which is what the test is
  // meant to expose.
  WriteOutcome Write(std::string_view bytes) override {
    const std::size_t half = bytes.size() / 2;
    text += bytes.substr(0, half);
    std::this_thread::yield();
    text += bytes.substr(half);
    return {bytes.size(), std::nullopt};
  }
  std::string text;
};

TEST_F(LoggerTest, EntriesFromSeveralThreadsNeverInterleave) {
  auto output = std::make_shared<TwoPieceWriter>();
  SetOutput(output);
  constexpr int kThreads = 6;
  constexpr int kEntries = 300;
  {
    // Leaving this block joins the threads, so the text can then be read without a lock.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kEntries; ++i)
          LOG_INFOF("thread {} entry {} {}", t, i, std::string(40, 'x'));
      });
    }
  }
  std::istringstream lines(output->text);
  std::vector<int> next(kThreads, 0);
  const std::regex pattern(R"(level=info msg="thread (\d) entry (\d+) x{40}")");
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, pattern)) << line;
    const int thread = std::stoi(match[1]);
    // Entries of different threads may alternate, but those of one thread must keep their order;
    // next holds the number expected from each thread.
    EXPECT_EQ(std::stoi(match[2]), next[thread]++);
  }
  EXPECT_EQ(count, kThreads * kEntries);
}

}  // namespace
}  // namespace vigilon::logger
