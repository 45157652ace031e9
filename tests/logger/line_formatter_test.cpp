/*
 * Compares formatted entries with complete expected strings, first for the default template and
 * then for custom ones. MakeEntry supplies a fixed time, caller and level, so a test changes just
 * the part it is about. Times are rendered in the local zone, which is why a ScopedTimeZone has to
 * be alive whenever Format runs.
 */
#include "logger/line_formatter.h"

#include <gtest/gtest.h>

#include "support.h"

namespace vigilon::logger {
namespace {

using namespace std::chrono_literals;
using testing::March3;
using testing::ScopedTimeZone;

class LineFormatterTest : public ::testing::Test {
 protected:
  static Entry MakeEntry(Level level, std::string message, Fields fields = {}) {
    Entry entry;
    entry.time = March3(250ms);
    entry.level = level;
    entry.message = std::move(message);
    entry.fields = std::move(fields);
    entry.caller = Caller{"/src/internal/server/server", 212};
    entry.reports_caller = true;
    return entry;
  }

  // POSIX zone strings count hours west of Greenwich, so "CST-8" lies eight hours ahead of UTC and
  // prints as +08:00.
  ScopedTimeZone zone_{"CST-8"};
  Formatter formatter_;
};

TEST_F(LineFormatterTest, WritesTheWorkedExampleWithoutFields) {
  EXPECT_EQ(formatter_.Format(MakeEntry(Level::Warning, "Server shutdown timed out")),
            "[WARNING] 2024-03-03T10:15:01.25+08:00  [/src/internal/server/server:212]:  "
            "Server shutdown timed out\n");
}

TEST_F(LineFormatterTest, WritesTheWorkedExampleWithFieldsAndLeavesTheErrorOut) {
  const Entry entry = MakeEntry(
      Level::Error, "Failed to write healthz response to client",
      {{"method", "GET"}, {"path", "/healthz"}, {"error", Error("write tcp: broken pipe")}});
  // A written field brings its own trailing space and the template adds another, hence two spaces
  // before the message.
  EXPECT_EQ(formatter_.Format(entry),
            "[ERROR] 2024-03-03T10:15:01.25+08:00  [/src/internal/server/server:212]: "
            "method=GET path=/healthz  Failed to write healthz response to client\n");
}

TEST_F(LineFormatterTest, DropsTheCallerGroupUnlessCallersAreReportedAndPresent) {
  Entry not_reported = MakeEntry(Level::Info, "hello");
  // The flag and the caller are independent. Lacking either one removes the whole bracketed group
  // but leaves the space before the colon.
  not_reported.reports_caller = false;
  Entry no_caller = MakeEntry(Level::Info, "hello");
  no_caller.caller.reset();
  for (const Entry& entry : {not_reported, no_caller}) {
    EXPECT_EQ(formatter_.Format(entry), "[INFO] 2024-03-03T10:15:01.25+08:00  :  hello\n");
  }
}

TEST_F(LineFormatterTest, KeepsMessagesUnchanged) {
  // The message's own newline is kept and the template adds a second one.
  EXPECT_EQ(formatter_.Format(MakeEntry(Level::Error, "ListenAndServe Error: closed\n")),
            "[ERROR] 2024-03-03T10:15:01.25+08:00  [/src/internal/server/server:212]:  "
            "ListenAndServe Error: closed\n\n");
  // Placeholders inside a message must come out literally; filling in the message before the
  // others would expand them.
  EXPECT_EQ(formatter_.Format(MakeEntry(Level::Info, "%time% %levelname% %extends% %message%")),
            "[INFO] 2024-03-03T10:15:01.25+08:00  [/src/internal/server/server:212]:  "
            "%time% %levelname% %extends% %message%\n");
}

TEST_F(LineFormatterTest, WritesOnlyTextTruthIntegerAndTimeFields) {
  struct Case {
    FieldValue value;
    std::string written;  // empty: the field leaves no trace
  };
  // Times with the monotonic flag set gain a signed offset in seconds with nine decimals, so
  // -1500ms becomes m=-1.500000000. The unsigned, floating-point and error values at the end are
  // dropped together with their key.
  const std::vector<Case> cases = {
      {std::string("a b=c"), "k=a b=c "},
      {true, "k=true "},
      {false, "k=false "},
      {std::int64_t{-42}, "k=-42 "},
      {TimeValue{March3(250ms)}, "k=2024-03-03 10:15:01.25 +0800 CST "},
      {TimeValue{March3(), true, 1ns}, "k=2024-03-03 10:15:01 +0800 CST m=+0.000000001 "},
      {TimeValue{March3(), true, -1500ms}, "k=2024-03-03 10:15:01 +0800 CST m=-1.500000000 "},
      {std::uint64_t{7}, ""},
      {2.5, ""},
      {Error("boom"), ""},
  };
  for (const Case& c : cases) {
    Entry entry = MakeEntry(Level::Info, "m", {{"k", c.value}});
    entry.reports_caller = false;
    // The template's space after the colon remains even when the field is dropped, giving two
    // spaces before "m".
    const std::string after_colon = c.written.empty() ? " " : " " + c.written;
    EXPECT_EQ(formatter_.Format(entry),
              "[INFO] 2024-03-03T10:15:01.25+08:00  :" + after_colon + " m\n")
        << c.written;
  }
}

TEST_F(LineFormatterTest, FillsAnExtendsPlaceholderInsideATextFieldFirst) {
  // The outcome matches replacing the first placeholder at each step: "b=2 " lands inside the
  // value of "a", the final clearing removes the placeholder after it, and the template's own one,
  // now second, stays in the line.
  Entry entry = MakeEntry(Level::Info, "m", {{"a", "x%extends%y"}, {"b", "2"}});
  entry.reports_caller = false;
  EXPECT_EQ(formatter_.Format(entry),
            "[INFO] 2024-03-03T10:15:01.25+08:00  : a=xb=2 y %extends% m\n");
}

// The two cast values lie outside the named levels; 4000000000 would also turn negative in a
// signed 32-bit index, so a check of the upper bound alone could miss it.
TEST_F(LineFormatterTest, NamesLevelsInUpperCase) {
  const std::vector<std::pair<Level, std::string>> cases = {
      {Level::Panic, "PANIC"},
      {Level::Fatal, "FATAL"},
      {Level::Error, "ERROR"},
      {Level::Warning, "WARNING"},
      {Level::Info, "INFO"},
      {Level::Debug, "DEBUG"},
      {Level::Trace, "TRACE"},
      {static_cast<Level>(7), "UNKNOWN"},
      {static_cast<Level>(4000000000u), "UNKNOWN"}};
  formatter_.LogFormat = "%levelname%";
  for (const auto& [level, name] : cases) {
    EXPECT_EQ(formatter_.Format(MakeEntry(level, "m")), name);
  }
}

TEST(LineFormatterTimeTest, WritesRfc3339WithTrimmedFractionAndZone) {
  struct Case {
    const char* tz;
    std::chrono::nanoseconds fraction;
    std::string time;
  };
  // Trailing zeros of the fraction are trimmed, and a zero fraction disappears with its dot. A
  // zero offset is written as Z. At EST5 the same instant falls on the previous day.
  const std::vector<Case> cases = {
      {"CST-8", 123456789ns, "2024-03-03T10:15:01.123456789+08:00"},
      {"CST-8", 250ms, "2024-03-03T10:15:01.25+08:00"},
      {"CST-8", 0ns, "2024-03-03T10:15:01+08:00"},
      {"UTC0", 0ns, "2024-03-03T02:15:01Z"},
      {"UTC0", 1ns, "2024-03-03T02:15:01.000000001Z"},
      {"EST5", 0ns, "2024-03-02T21:15:01-05:00"},
      {"IST-5:30", 0ns, "2024-03-03T07:45:01+05:30"},
  };
  Formatter formatter;
  formatter.LogFormat = "%time%";
  for (const Case& c : cases) {
    // Declared inside the loop so that the zone is restored before the next case sets its own.
    ScopedTimeZone zone(c.tz);
    Entry entry;
    entry.time = March3(c.fraction);
    EXPECT_EQ(formatter.Format(entry), c.time) << c.tz;
  }
}

TEST(LineFormatterTimeTest, WritesTimeFieldsWithTheirZone) {
  ScopedTimeZone zone("UTC0");
  Formatter formatter;
  formatter.LogFormat = "%extends%";
  Entry entry;
  // 3723s is 1h 2min 3s, but the offset stays in plain seconds. In a time field UTC is written as
  // "+0000 UTC", not as Z.
  entry.fields = {{"t", TimeValue{March3(), true, 3723s + 5ns}}};
  EXPECT_EQ(formatter.Format(entry), "t=2024-03-03 02:15:01 +0000 UTC m=+3723.000000005 ");
}

TEST_F(LineFormatterTest, CustomTemplateKeepsCallerPlaceholdersWithoutTheExactGroup) {
  formatter_.LogFormat = "%filename%|%lineno%|%message%";
  Entry entry = MakeEntry(Level::Info, "m");
  EXPECT_EQ(formatter_.Format(entry), "/src/internal/server/server|212|m");
  // Without the default template's bracketed group there is nothing to cut out as a whole, so
  // unfilled caller placeholders stay as literal text.
  entry.reports_caller = false;
  EXPECT_EQ(formatter_.Format(entry), "%filename%|%lineno%|m");
}

TEST_F(LineFormatterTest, CustomTimestampFormatUsesStrftimeLayout) {
  formatter_.LogFormat = "%time%";
  // Seconds, fraction and offset vanish because the layout does not ask for them.
  formatter_.TimestampFormat = "%Y/%m/%d %H:%M";
  EXPECT_EQ(formatter_.Format(MakeEntry(Level::Info, "m")), "2024/03/03 10:15");
}

}  // namespace
}  // namespace vigilon::logger
