/*
 * Covers the text parsers with fixed strings, then the reader with the live figures of the running
 * test process. Parsed values can be compared exactly, while the live ones can only be held within
 * bounds or compared between two readings taken in the same test.
 */
#include "selfmetrics/process_metrics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

namespace vigilon::selfmetrics {
namespace {

// Fields 3 to 24 of a stat line with utime 1234, stime 56, starttime 98765, rss 4321.
const std::string kFieldsAfterName =
    "S 1 2 3 4 5 6 7 8 9 10 1234 56 0 0 20 0 1 0 98765 123456789 4321 18446744073709551615 1 "
    "2\n";

// The name in parentheses may itself hold spaces, digits and parentheses. In "(x) 9 9 (y)" a
// search for the first closing parenthesis would take 9 as the state and shift all later fields.
TEST(ParseProcStat, FindsTheFieldsAfterTheLastParenthesis) {
  for (const std::string name : {"(vigilon_export)", "(a b)", "(x) 9 9 (y)", "()", "(()"}) {
    const auto stat = ParseProcStat("4242 " + name + " " + kFieldsAfterName);
    ASSERT_TRUE(stat) << name;
    EXPECT_EQ(stat->user_ticks, 1234u) << name;
    EXPECT_EQ(stat->system_ticks, 56u) << name;
    EXPECT_EQ(stat->start_ticks, 98765u) << name;
    EXPECT_EQ(stat->rss_pages, 4321u) << name;
  }
}

TEST(ParseProcStat, RefusesMalformedLines) {
  // One bad field refuses the whole line: 12a4 must not be read as 12, nor -4321 wrap round to a
  // huge unsigned rss.
  for (const std::string& text : {
           std::string(""),
           std::string("4242 no parenthesis S 1 2 3"),
           std::string("4242 (x) S 1 2 3 4 5 6 7 8 9 10 1234 56"),  // cut short
           std::string("4242 (x) S 1 2 3 4 5 6 7 8 9 10 12a4 56 0 0 20 0 1 0 98765 1 4321"),
           std::string("4242 (x) S 1 2 3 4 5 6 7 8 9 10 1234 56 0 0 20 0 1 0 98765 1 -4321"),
       }) {
    EXPECT_FALSE(ParseProcStat(text)) << text;
  }
}

// The key must start its line, so xbtime does not count, and a final line without a newline is
// still read. A value that is no number gives no result rather than 0.
TEST(ParseBootTime, ReadsTheBtimeLineOnly) {
  EXPECT_EQ(ParseBootTime("cpu  1 2 3\nintr 5\nbtime 1765870000\nprocesses 77\n"), 1765870000u);
  EXPECT_EQ(ParseBootTime("btime 12"), 12u);
  EXPECT_FALSE(ParseBootTime("cpu 1\nxbtime 5\n"));
  EXPECT_FALSE(ParseBootTime("btime soon\n"));
  EXPECT_FALSE(ParseBootTime(""));
}

// The figures of this very test process, within bounds any healthy run stays in.
TEST(ReadProcessMetrics, ReportsThisProcessWithinSaneBounds) {
  const ProcessMetrics before = ReadProcessMetrics();
  // The checks below dereference these optionals, so the test has to stop here if one is empty.
  ASSERT_TRUE(before.cpu_seconds && before.resident_memory_bytes && before.open_fds &&
              before.start_time_seconds);

  EXPECT_GE(*before.cpu_seconds, 0.0);
  EXPECT_LT(*before.cpu_seconds, 3600.0);
  EXPECT_GT(*before.resident_memory_bytes, 100'000.0);
  EXPECT_LT(*before.resident_memory_bytes, 4e9);
  EXPECT_GE(*before.open_fds, 3.0);  // standard input, output and error at least
  EXPECT_LT(*before.open_fds, 1000.0);
  const double now = static_cast<double>(std::time(nullptr));
  EXPECT_LE(*before.start_time_seconds, now + 1);
  EXPECT_GT(*before.start_time_seconds, now - 3600);

  // Opening descriptors shows in the count; burning CPU time never lowers the total.
  std::vector<int> fds;
  for (int i = 0; i < 5; ++i) fds.push_back(open("/dev/null", O_RDONLY));
  // Being volatile keeps the compiler from removing the loop. The sum may wrap, which is well
  // defined for unsigned.
  volatile unsigned spin = 0;
  for (unsigned i = 0; i < 20'000'000; ++i) spin = spin + i;
  const ProcessMetrics after = ReadProcessMetrics();
  // Closed only after the second reading, which has to see the five still open.
  for (int fd : fds) close(fd);
  ASSERT_TRUE(after.open_fds && after.cpu_seconds && after.start_time_seconds);
  EXPECT_EQ(*after.open_fds, *before.open_fds + 5);
  // Equality is allowed, since a short loop may not advance a total counted in ticks.
  EXPECT_GE(*after.cpu_seconds, *before.cpu_seconds);
  EXPECT_EQ(*after.start_time_seconds, *before.start_time_seconds);
}

}  // namespace
}  // namespace vigilon::selfmetrics
