/*
 * Checks how LineReader turns a growing file into lines. The tests write a file, open it read-only
 * and call ReadToEnd with a callback that takes the lines; text appended later is picked up by the
 * next call on the same descriptor. The reader carries the unfinished line, its offsets and the
 * last bytes read from one call to the next, so one reader must serve a whole case.
 */
#include "source/file/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/unique_fd.h"
#include "follow_harness.h"

namespace vigilon::source::file::testing {
namespace {

// Reads the first text to its end, then what was appended, then ends the file when asked.
TEST(LineReader, HoldsALineUntilItsLineFeedAndSkipsLinesLongerThanTheBound) {
  // The bound counts the bytes before the line feed: eight digits pass, nine are skipped. Carriage
  // returns are not stripped first, so seven digits and two of them make nine.
  constexpr size_t kBound = 8;
  const struct {
    const char* what;
    std::string first;   // in the file when reading starts
    std::string second;  // appended after the first read reached the end
    bool finish;         // the file grows no more after that
    std::vector<std::string> lines;
    int skipped;
    // Offset just past the last text delivered or skipped, leaving out a held line. For "one\ntw"
    // and then "o" it stays at 4, and reaches 7 only when FinishFile hands over "two".
    off_t line_end;
  } cases[] = {
      {"lines whole", "one\ntwo\n", "", false, {"one", "two"}, 0, 8},
      {"a line held until its line feed", "one\ntw", "o\n", false, {"one", "two"}, 0, 8},
      {"a line still held", "one\ntw", "o", false, {"one"}, 0, 4},
      {"a held line handed over alone at the file's end",
       "one\ntw",
       "o",
       true,
       {"one", "two"},
       0,
       7},
      {"exactly the bound", "12345678\n", "", false, {"12345678"}, 0, 9},
      {"one byte more", "123456789\nok\n", "", false, {"ok"}, 1, 13},
      {"the bound at the end of the file", "12345678", "\nok\n", false, {"12345678", "ok"}, 0, 12},
      {"too long at the end of the file, its rest later",
       "123456789",
       "abc\nok\n",
       false,
       {"ok"},
       1,
       16},
      {"too long at the file's end: nothing held", "123456789", "", true, {}, 1, 9},
      {"two in a row", "123456789\n987654321\n", "ok\n", false, {"ok"}, 2, 23},
      {"carriage returns count", "1234567\r\r\n", "", false, {}, 1, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("lines");
    WriteFile(path, c.first);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    int skipped = 0;
    // The callback runs once per skipped line, however many reads the line spans: nine digits in
    // the first read and "abc" in the second count as one.
    LineReader reader([&skipped] { ++skipped; }, kBound);
    std::vector<std::string> lines;
    const auto on_line = [&lines](std::string_view line) { lines.emplace_back(line); };
    const std::atomic<bool> stop{false};
    ASSERT_EQ(reader.ReadToEnd(fd.get(), on_line, stop), LineReader::Outcome::kEndOfFile);
    AppendFile(path, c.second);
    ASSERT_EQ(reader.ReadToEnd(fd.get(), on_line, stop), LineReader::Outcome::kEndOfFile);
    if (c.finish) reader.FinishFile(on_line);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(skipped, c.skipped);
    // Held bytes count here too, so the position can be ahead of line_end: 7 against 4 for the
    // line still held.
    EXPECT_EQ(reader.position(), static_cast<off_t>(c.first.size() + c.second.size()));
    EXPECT_EQ(reader.line_end(), c.line_end);
  }
}

// A line held across reads keeps its bytes when the buffer that a long line took is given
// back.
TEST(LineReader, KeepsAHeldLineWhenTheBufferShrinks) {
  TempDir dir;
  const std::string path = dir.File("lines");
  // Longer than one block, so the line has to be gathered from several; the five bytes "held "
  // after it must survive.
  const std::string long_line(LineReader::kBlockSize * 3, 'x');
  WriteFile(path, long_line + "\nheld ");
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  LineReader reader([] {});
  std::vector<std::string> lines;
  const auto on_line = [&lines](std::string_view line) { lines.emplace_back(line); };
  const std::atomic<bool> stop{false};
  ASSERT_EQ(reader.ReadToEnd(fd.get(), on_line, stop), LineReader::Outcome::kEndOfFile);
  AppendFile(path, "line\n");
  ASSERT_EQ(reader.ReadToEnd(fd.get(), on_line, stop), LineReader::Outcome::kEndOfFile);
  ASSERT_EQ(lines.size(), 2u);
  // A plain comparison keeps a failure from printing both long strings.
  EXPECT_TRUE(lines[0] == long_line);
  EXPECT_EQ(lines[1], "held line");
}

TEST(LineReader, KeepsTheLastBytesRead) {
  TempDir dir;
  const std::string path = dir.File("lines");
  // 101 and 31 bytes make 132; kRecentBytes must not exceed that, or the subtraction below would
  // wrap and substr would throw.
  const std::string text = std::string(100, 'a') + "\n" + std::string(30, 'b') + "\n";
  WriteFile(path, text);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  LineReader reader([] {});
  const std::atomic<bool> stop{false};
  const auto ignore = [](std::string_view) {};
  EXPECT_EQ(reader.recent_bytes(), "");
  ASSERT_EQ(reader.ReadToEnd(fd.get(), ignore, stop), LineReader::Outcome::kEndOfFile);
  EXPECT_EQ(reader.recent_bytes(), text.substr(text.size() - LineReader::kRecentBytes));
  // A short read keeps the older bytes before the new ones.
  AppendFile(path, "c\n");
  ASSERT_EQ(reader.ReadToEnd(fd.get(), ignore, stop), LineReader::Outcome::kEndOfFile);
  const std::string all = text + "c\n";
  EXPECT_EQ(reader.recent_bytes(), all.substr(all.size() - LineReader::kRecentBytes));
  reader.Restart();
  EXPECT_EQ(reader.recent_bytes(), "");
}

}  // namespace
}  // namespace vigilon::source::file::testing
